/*
 * Feeds each fuzzer input to parse_mount_table as raw text; only crashes or sanitizer reports
 * matter.
 */
#include "velko/platform/volumes.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)velko::platform::parse_mount_table(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
