/*
 * Checks and decodes UTF-8, makes repaired or printable-quoted copies of text, and compares ASCII
 * without case. One strict decoder, decode_utf8, underlies validation, lossy repair and debug
 * quoting, so all three reject the same bytes. debug_quote also asks ICU whether each decoded code
 * point is visible.
 */
#include "velko/base/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstring>

namespace velko {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is invalid.
size_t decode_utf8(std::string_view text, size_t i, char32_t& out)
{
    // Requires i < text.size().
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 can only begin overlong or out-of-range
    // sequences, so they fail here.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For E2 82 AC the loop
    // builds 0x2, 0x82, then 0x20AC, which passes; E0 80 80 decodes to 0, below 0x800, and fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Space is the only separator shown as itself; grapheme-extending marks count as not printing
// whatever their category.
bool prints(char32_t c)
{
    if (c == ' ') return true;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}

} // namespace

std::string debug_quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        size_t len = decode_utf8(text, i, c);
        if (len == 0) {
            // Not text at all: show the byte itself so nothing is hidden.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (prints(c)) out.append(text.substr(i, len));
            else out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        }
        i += len;
    }
    out += '"';
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        // Runs of ASCII are the common case in manifests: test eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // A high bit set in any of the eight bytes ends the fast path; the byte-wise step then
            // walks the ASCII bytes before the first non-ASCII one.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        size_t len = decode_utf8(bytes, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Each byte that starts no valid sequence becomes one U+FFFD and decoding resumes at the next
// byte, so a truncated E2 82 gives two replacement characters.
std::string utf8_lossy(std::string_view bytes)
{
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        char32_t c;
        size_t len = decode_utf8(bytes, i, c);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Only A to Z change; bytes at or above 0x80 compare exactly.
static char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_ascii_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix)
{
    // The size test runs first so substr never starts past the end.
    return text.size() >= suffix.size() && equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace velko
