// settings.json and the front end's settings argument go through this reader.

#include "velko/app/settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr std::string_view kDefault = "https://content.example.test";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = velko::app::parse_settings(text, kDefault);
    if (!settings) return 0;
    // Whatever is read must survive the front end's form unchanged.
    auto form = velko::app::settings_for_front_end(*settings, kDefault);
    if (!form) return 0;
    auto back = velko::app::parse_settings(form->dump(), kDefault);
    if (!back || *back != *settings) std::abort();
    return 0;
}
