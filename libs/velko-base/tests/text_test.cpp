#include "velko/base/text.hpp"

#include <gtest/gtest.h>

using namespace velko;

TEST(DebugQuote, EscapesLikeDebugOutput)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x1b", "\"\\u{1b}\""},
        {"\x7f", "\"\\u{7f}\""},
        {"caf\xc3\xa9 \xe2\x9c\x88", "\"caf\xc3\xa9 \xe2\x9c\x88\""},
        {"\xc2\xa0", "\"\\u{a0}\""},          // no-break space doesn't print
        {"\xe2\x80\x8b", "\"\\u{200b}\""},    // zero-width space
        {"it's", "\"it's\""},
        {"\xff", "\"\\xff\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

TEST(Utf8, ValidationAndLossyConversion)
{
    EXPECT_TRUE(is_valid_utf8("plain ascii text that is longer than eight bytes"));
    EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x9c\x88\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc0\x80"));           // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));       // surrogate
    // The invalid lead byte follows eight ASCII bytes, so it is still found after a run of plain
    // text.
    EXPECT_FALSE(is_valid_utf8("abcdefgh\xf5\x80\x80\x80"));
    EXPECT_FALSE(is_valid_utf8("\xe2\x9c"));           // cut short
    EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
    EXPECT_EQ(utf8_lossy("ok"), "ok");
}

TEST(AsciiCaseInsensitive, ComparesOnlyAsciiLetters)
{
    EXPECT_TRUE(equals_ascii_ci("Layout.JSON", "layout.json"));
    // The two letters differ only outside ASCII, so they stay unequal.
    EXPECT_FALSE(equals_ascii_ci("\xc3\x89", "\xc3\xa9"));
    EXPECT_TRUE(ends_with_ascii_ci("a/b.XPMP2.obj", ".xpmp2.obj"));
    // A text shorter than the suffix never matches.
    EXPECT_FALSE(ends_with_ascii_ci("obj", ".xpmp2.obj"));
}
