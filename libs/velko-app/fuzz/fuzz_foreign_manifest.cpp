/*
 * Passes arbitrary bytes as a string to `foreign_installer_name` and discards the result.
 */
#include "velko/app/foreign.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)velko::app::foreign_installer_name(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
