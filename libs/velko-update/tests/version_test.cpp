/*
 * These tests cover strict semantic-version parsing and its exact error messages, the full
 * ordering of versions including build metadata, and the rules that decide whether a release is
 * offered as an update or counts as a downgrade.
 */
#include "velko/update/version.hpp"

#include <gtest/gtest.h>

namespace velko::update {
namespace {

// Unwraps a parse that the test expects to succeed. It is used only on texts known to be valid.
Version v(std::string_view text) { return parse_version(text).value(); }

TEST(Version, ParsesStrictSemanticVersions)
{
    EXPECT_EQ(v("1.2.3-beta.2+build.007").text(), "1.2.3-beta.2+build.007");
    EXPECT_EQ(v("0.0.0").major, 0u);
    // The largest 64-bit value is accepted as a major version; one more, in the table below, is
    // reported as too large.
    EXPECT_EQ(v("18446744073709551615.0.0").major, UINT64_MAX);
    const std::pair<const char*, const char*> bad[] = {
        {"", "empty string, expected a semantic version"},
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"1", "unexpected end of input while parsing minor version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release"},
        {"1.2.3-a..b", "empty identifier segment in pre-release"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a_b", "unexpected character '_' in build metadata"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.x.3", "unexpected character 'x' while parsing minor version number"},
        {"18446744073709551616.0.0", "major version number is too large"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
    };
    for (auto [text, message] : bad) {
        auto r = parse_version(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), message) << text;
    }
    // `without_v` strips every leading "v", not just one.
    EXPECT_EQ(without_v("vv1.0.0"), "1.0.0");
}

TEST(Version, OrderTable)
{
    // Each row ranks strictly below the next: precedence first, then the build metadata rule.
    const char* ordered[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",          "1.0.0+00",   "1.0.0+1",      "1.0.0+01",
        "1.0.0+2",     "1.0.0+10",      "1.0.0+10.1",       "1.0.0+a",    "1.0.0+b",      "1.0.1",
        "1.1.0",       "2.0.0",         "18446744073709551615.0.0",
    };
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t k = 0; k < std::size(ordered); ++k) {
            // The expected value is the sign of i − k. For example, i = 2 and k = 5 give −1, and
            // the diagonal gives 0.
            const int expected = (i > k) - (i < k);
            EXPECT_EQ(compare_versions(v(ordered[i]), v(ordered[k])), expected) << ordered[i] << " vs " << ordered[k];
        }
    }
    // Precedence ignores build metadata, even though the full comparison ranks "+a" below "+b".
    EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), 0);
    // A build with no metadata ranks below any build that has some, and a build whose fields are a
    // prefix of another's ranks below it. "1a" is not numeric, so it is compared as text and ranks
    // below "z".
    EXPECT_EQ(compare_build("", "0"), -1);
    EXPECT_EQ(compare_build("a.1", "a.1.0"), -1);
    EXPECT_EQ(compare_build("1a", "z"), -1);
}

TEST(Version, OfferRuleAndDowngrade)
{
    struct Case {
        bool stable;
        const char* running;
        const char* release;
        bool offered;
    };
    // On the stable channel, a pre-release that is running is offered a lower stable release such
    // as 1.0.1. On the other channel, a lower version is never offered. Added build metadata
    // counts as an update on either channel.
    const Case cases[] = {
        {true, "1.0.1", "1.0.1", false},         {true, "1.0.1", "1.0.0", false},
        {true, "1.0.1", "1.0.2", true},          {true, "1.0.1", "1.0.1+2", true},
        {true, "1.1.0-beta.2", "1.0.1", true},   {true, "1.1.0-beta.2", "1.1.0", true},
        {true, "1.1.0-beta.2", "1.1.0-beta.2", false}, {true, "1.1.0-beta.2", "1.1.0-beta.2+1", true},
        {false, "1.1.0-beta.2", "1.1.0-beta.1", false}, {false, "1.1.0-beta.2", "1.1.0-beta.10", true},
        {false, "1.1.0-beta.2", "1.1.0", true},  {false, "1.1.0-beta.2", "1.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(release_is_update(c.stable, v(c.running), v(c.release)), c.offered)
            << c.stable << " " << c.running << " -> " << c.release;
    EXPECT_TRUE(is_downgrade("1.0.1", "1.1.0-beta.2"));
    EXPECT_FALSE(is_downgrade("1.1.0", "1.1.0-beta.2"));
    // A version text that does not parse never counts as a downgrade.
    EXPECT_FALSE(is_downgrade("1.0", "1.1.0"));
    EXPECT_FALSE(is_downgrade("1.0.0", "garbage"));
}

} // namespace
} // namespace velko::update
