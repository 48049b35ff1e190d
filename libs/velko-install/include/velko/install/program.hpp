#pragma once
// The one program this application starts from a package folder. Checking and starting must name
// the same file, so both take it from here.

#include <string_view>

namespace velko::install {

inline constexpr std::string_view kInjectorAddon = "velko-traffic-injector";
inline constexpr std::string_view kInjectorProgram = "velko-zudodovadaduzoz.exe";

// Whether `path`, as a release of `addon` lists it, is the program that is started. Such a file
// must be the entry itself: a link there would start a file elsewhere, so it never counts as the
// listed file, whatever it leads to.
constexpr bool is_started_program(std::string_view addon, std::string_view path)
{
    return addon == kInjectorAddon && path == kInjectorProgram;
}

} // namespace velko::install
