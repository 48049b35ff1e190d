#include "velko/manifest/records.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Besides never crashing, whatever reads must write back to text that reads as the same record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace velko::manifest;
    auto state = read_install_state(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) {
        (void)state.error().message();
        return 0;
    }
    const std::string text = install_state_text(*state);
    if (text != to_pretty_text(serialize_install_state(*state))) std::abort();
    auto again = read_install_state(text);
    if (!again || !(*again == *state)) std::abort();
    return 0;
}
