#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velko {

// The text in double quotes with escapes, as debug output shows it: a backslash before '"' and
// '\\', the escapes \t \r \n \0, and \u{..} in hexadecimal for other characters that don't print.
std::string debug_quote(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD; for showing names, never for
// using them as paths.
std::string utf8_lossy(std::string_view bytes);

// ASCII-only case-insensitive equality, for names the program singles out.
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

} // namespace velko
