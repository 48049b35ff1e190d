/*
 * Passes each fuzzer input to both process-name parsers, dropping their results, so only crashes
 * count.
 */
#include "velko/platform/processes.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes serve as cmdline contents and as an exe target.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)velko::platform::name_from_cmdline(text);
    (void)velko::platform::name_from_exe_target(text);
    return 0;
}
