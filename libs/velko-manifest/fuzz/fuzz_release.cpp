/*
 * Release parsing must accept or refuse any bytes without crashing; refusals also build their
 * message.
 */
#include "velko/manifest/records.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto result = velko::manifest::read_release(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result) (void)result.error().message();
    return 0;
}
