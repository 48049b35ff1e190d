/*
 * Feeds arbitrary bytes to the channel-file reader and, when it succeeds, to version text and
 * entry choice, with every result discarded.
 */
#include "velko/update/channel_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = velko::update::read_channel_file(text);
    if (!result) {
        (void)result.error().message();
        return 0;
    }
    (void)result->version.text();
    (void)velko::update::choose_entry(*result, velko::update::platform_keys("nsis"));
    return 0;
}
