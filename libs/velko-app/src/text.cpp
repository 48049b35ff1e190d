/*
 * Unicode helpers over ICU for UTF-8 text: trimming Unicode white space from both ends, and
 * lowering letters. Both work on code points rather than bytes, so a multibyte space such as a
 * no-break space is trimmed and non-ASCII letters are lowered.
 */
#include "velko/app/text.hpp"

#include "velko/base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velko::app {

namespace {

// The code point at `i` and the index after it; an invalid sequence counts as one non-space byte.
UChar32 next_code_point(std::string_view text, int32_t& i)
{
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c;
}

} // namespace

std::string_view trim_white_space(std::string_view text)
{
    int32_t begin = 0;
    while (begin < static_cast<int32_t>(text.size())) {
        int32_t next = begin;
        // next moves past the code point, and begin takes it, only when that code point is white
        // space; begin stops at the first one that isn't.
        if (!u_isUWhiteSpace(next_code_point(text, next))) break;
        begin = next;
    }
    int32_t end = static_cast<int32_t>(text.size());
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // begin is the lower bound for stepping back, so the backward walk can't cross into the
        // trimmed start; all-space text ends with end equal to begin and gives an empty view.
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    // The result is a view into text and is valid only while text's storage lives.
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string unicode_lower(std::string_view text)
{
    // Invalid bytes are replaced first so ICU's conversion gets well-formed UTF-8.
    const std::string valid = utf8_lossy(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(valid);
    // The root locale lowers the same way on every machine, with no language-specific rules.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace velko::app
