/*
 * Tests how read_channel_file parses a channel's JSON document, how check_date_time judges
 * timestamp text, and how platform_keys and choose_entry pick the download entry for this build.
 * The local read helper turns each parse result, or its error message, into one line. Each table
 * row can then be a JSON input paired with a single expected string. Every row is checked in a
 * loop, with the input attached to the failure note so a failing row can be found.
 */
#include "velko/update/channel_file.hpp"

#include <gtest/gtest.h>

namespace velko::update {
namespace {

// Renders a parse result as the bare version text followed by each optional field that is present,
// in a fixed order, so a missing field and an empty one give different output. For example,
// version "v1.2.3" with a url and signature "s" gives "1.2.3 url=... sig=s". On failure it returns
// only the error's message, which is what the refusal tables compare.
std::string read(std::string_view json)
{
    auto r = read_channel_file(json);
    if (!r) return r.error().message();
    std::string out = r->version.text();
    if (r->notes) out += " notes=" + *r->notes;
    if (r->pub_date) out += " date=" + *r->pub_date;
    if (r->url) out += " url=" + *r->url;
    if (r->signature) out += " sig=" + *r->signature;
    // Platform entries are appended in the container's iteration order, each as key=url,signature.
    if (r->platforms)
        for (const auto& [key, entry] : *r->platforms) out += " " + key + "=" + entry.url + "," + entry.signature;
    return out;
}

// One or more leading "v" are dropped from the version, and "name" is read in place of "version".
// Unknown keys are skipped whatever they hold, and null notes or pub_date count as absent. When
// platforms is present, the top-level url and signature may be missing, null, of the wrong kind or
// not an address without failing. The pub_date cases show the date is checked against the
// calendar: the 29th of February in a non-leap year is refused. A lowercase t and a leap second
// with a fraction pass.
TEST(ChannelFile, ReadsEveryForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"1.2.3","url":"https://h/a.exe","signature":"s"})", "1.2.3 url=https://h/a.exe sig=s"},
        {R"({"version":"v1.2.3","url":"https://h/a","signature":"s"})", "1.2.3 url=https://h/a sig=s"},
        {R"({"version":"vv1.2.3-rc.1+7","url":"https://h/a","signature":"s"})", "1.2.3-rc.1+7 url=https://h/a sig=s"},
        {R"({"name":"1.2.3","url":"https://h/a","signature":"s","extra":[1,{"x":null}]})", "1.2.3 url=https://h/a sig=s"},
        {R"({"version":"1.2.3","notes":null,"pub_date":null,"platforms":{"windows-x86_64":{"url":"https://h/w","signature":"w","x":1}}})",
         "1.2.3 windows-x86_64=https://h/w,w"},
        {R"({"version":"1.2.3","notes":"\n New \n","pub_date":"2026-02-29T23:59:60.5+01:00","platforms":{}})",
         "invalid value for `pub_date`: input is out of range at line 1 column 79"},
        {R"({"version":"1.2.3","pub_date":"2028-02-29t23:59:60.5Z","url":"https://h/a","signature":"s"})",
         "1.2.3 date=2028-02-29t23:59:60.5Z url=https://h/a sig=s"},
        // The top-level pair is not needed beside `platforms`, and whatever it holds there is ignored.
        {R"({"version":"1.2.3","platforms":{}})", "1.2.3"},
        {R"({"url":null,"signature":null,"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"w"}}})",
         "1.2.3 windows-x86_64=https://h/w,w"},
        {R"({"version":"1.2.3","url":"not an address","signature":7,"platforms":{}})", "1.2.3"},
        {R"({"version":"1.2.3","platforms":{},"url":{"a":[1]},"signature":["s"]})", "1.2.3"},
    };
    // The pairs hold two pointers each, so the structured binding copies only pointers.
    for (auto [json, expected] : cases) EXPECT_EQ(read(json), expected) << json;
}

// Errors carry the position of the offending token. For {"version":"1.2.3","version":"1.2.3"} the
// duplicate is reported at column 28, the closing quote of the second key. "name" beside "version"
// also counts as a duplicate version. A null url with platforms null fails at column 11, the url
// value, even though it only becomes an error once platforms turns out to be null. That same null
// url is accepted when platforms is an object. A repeated key inside platforms gets its own
// "duplicate platform" message.
TEST(ChannelFile, RefusesWrongKindsAndMissingFields)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"url":"https://h/a","signature":"s"})", "missing field `version` at line 1 column 37"},
        {R"({"version":"1.2","url":"https://h/a","signature":"s"})",
         "unexpected end of input while parsing patch version number at line 1 column 16"},
        {R"({"version":"1.2.3","name":"1.2.3","url":"https://h/a","signature":"s"})",
         "duplicate field `version` at line 1 column 26"},
        {R"({"version":"1.2.3","version":"1.2.3"})", "duplicate field `version` at line 1 column 28"},
        {R"({"version":1,"url":"https://h/a","signature":"s"})", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"name":true,"platforms":{}})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"version":"1.2.3","pub_date":5,"platforms":{}})", "invalid type: integer `5`, expected a string at line 1 column 31"},
        {R"({"version":"1.2.3","url":5,"signature":"s"})", "invalid type: integer `5`, expected a string at line 1 column 26"},
        {R"({"version":"1.2.3","platforms":"windows"})", "invalid type: string \"windows\", expected a map at line 1 column 40"},
        {R"({"version":"1.2.3","platforms":{"a":{"signature":"s"}}})", "missing field `url` at line 1 column 53"},
        {R"({"version":"1.2.3","signature":"s"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.2.3","url":"https://h/a"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.2.3","url":"https://h/a","signature":"s","platforms":null})", "1.2.3 url=https://h/a sig=s"},
        {R"({"url":null,"signature":"s","version":"1.2.3","platforms":null})",
         "invalid type: null, expected a string at line 1 column 11"},
        {R"({"version":"1.2.3","platforms":{},"url":"https://h/a","url":"https://h/b"})",
         "duplicate field `url` at line 1 column 59"},
        {R"({"version":"1.2.3","url":"not an address","signature":"s"})",
         "invalid address: Bad scheme at line 1 column 41"},
        {R"({"version":"1.2.3","url":"https://h/a","signature":7})", "invalid type: integer `7`, expected a string at line 1 column 52"},
        {R"({"version":"1.2.3","notes":5,"platforms":{}})", "invalid type: integer `5`, expected a string at line 1 column 28"},
        {R"({"version":"1.2.3","pub_date":"2026-01-01","platforms":{}})",
         "invalid value for `pub_date`: premature end of input at line 1 column 42"},
        {R"({"version":"1.2.3","platforms":[]})", "invalid type: sequence, expected a map at line 1 column 31"},
        {R"({"version":"1.2.3","platforms":{"a":{"url":"https://h/a"}}})", "missing field `signature` at line 1 column 57"},
        {R"({"version":"1.2.3","platforms":{"a":{"url":1,"signature":"s"}}})",
         "invalid type: integer `1`, expected a string at line 1 column 44"},
        {R"({"version":"1.2.3","platforms":{"a":"https://h/a"}})",
         "invalid type: string \"https://h/a\", expected struct UpdatePlatformEntry at line 1 column 49"},
        {R"({"version":"1.2.3","platforms":{"a":{"url":"https://h/a","signature":"s"},"a":{"url":"https://h/b","signature":"t"}}})",
         "duplicate platform `a` at line 1 column 116"},
        {R"("1.2.3")", "invalid type: string \"1.2.3\", expected struct UpdateChannelFile at line 1 column 7"},
        {R"({"version":"1.2.3","platforms":{}} x)", "trailing characters at line 1 column 36"},
    };
    for (auto [json, expected] : cases) EXPECT_EQ(read(json), expected) << json;
}

// A valid value needs the date, an uppercase T, the time with seconds, an optional fraction of at
// least one digit, and a Z or an offset written as hh:mm. A missing offset is a premature end,
// hour 24 is out of range, an offset without its colon is invalid, and anything after the offset
// is trailing input.
TEST(ChannelFile, DateTimeForm)
{
    for (const char* good : {"2026-12-17T03:00:00Z", "2026-12-17T03:00:00.123456789-11:30", "2024-02-29T00:00:00+00:00"})
        EXPECT_TRUE(check_date_time(good)) << good;
    const std::pair<const char*, const char*> bad[] = {
        {"2026-12-17", "premature end of input"},
        {"2026-12-17 03:00:00Z", "input contains invalid characters"},
        {"2025-02-29T00:00:00Z", "input is out of range"},
        {"2026-12-17T24:00:00Z", "input is out of range"},
        {"2026-12-17T03:00:00", "premature end of input"},
        {"2026-12-17T03:00:00.Z", "input contains invalid characters"},
        {"2026-12-17T03:00:00+0100", "input contains invalid characters"},
        {"2026-12-17T03:00:00+01:00x", "trailing input"},
    };
    // ASSERT_FALSE stops this case before error() is read on a result that unexpectedly succeeded.
    for (auto [text, message] : bad) {
        auto st = check_date_time(text);
        ASSERT_FALSE(st) << text;
        EXPECT_EQ(st.error().message(), message) << text;
    }
}

// platform_keys lists the keys to try, most specific first. With the kind "nsis" the suffixed key
// comes before the plain one; without a kind only the plain key is listed. choose_entry takes the
// first listed key found in platforms.
TEST(ChannelFile, EntryChoice)
{
    const auto keys = platform_keys("nsis");
    EXPECT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(platform_keys(std::nullopt), (std::vector<std::string>{"windows-x86_64"}));
    auto both = read_channel_file(R"({"version":"1.0.0","url":"https://h/top","signature":"t","platforms":{
        "windows-x86_64":{"url":"https://h/plain","signature":"p"},
        "windows-x86_64-nsis":{"url":"https://h/nsis","signature":"n"}}})");
    // The nsis key is first in keys, so it wins over both the plain key and the top-level pair.
    EXPECT_EQ(choose_entry(both.value(), keys)->url, "https://h/nsis");
    auto plain = read_channel_file(R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"p"}}})");
    EXPECT_EQ(choose_entry(plain.value(), keys)->signature, "p");
    // Without a platforms object the top-level url and signature are returned as the entry.
    auto top = read_channel_file(R"({"version":"1.0.0","url":"https://h/top","signature":"t"})");
    EXPECT_EQ(choose_entry(top.value(), keys)->url, "https://h/top");
    auto other = read_channel_file(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"l"}}})");
    // platforms exists but holds only another system's key and there is no top-level pair. The
    // failure names every key tried, in order.
    auto missing = choose_entry(other.value(), keys);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, UpdateErrorKind::PlatformsMissing);
    EXPECT_EQ(missing.error().text, "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
                                    "found in the response `platforms` object");
}

} // namespace
} // namespace velko::update
