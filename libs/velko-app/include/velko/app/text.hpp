#pragma once
// Text rules of the settings: Unicode white space trimming and full Unicode lower case.

#include <string>
#include <string_view>

namespace velko::app {

// Without the Unicode white space (the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower case of UTF-8 text; bytes that aren't UTF-8 become U+FFFD first.
std::string unicode_lower(std::string_view text);

} // namespace velko::app
