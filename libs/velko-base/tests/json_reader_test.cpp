/*
 * Two record tables drive the JSON reader: Inner has two required fields, and Outer mixes required
 * and optional fields, a sequence of records, a free JSON value and a set of strings.
 * read_document parses a whole text with read_outer, and fails turns the outcome into "ok" or the
 * error message. The tests cover records given as objects and as positional arrays, string
 * escapes, duplicate keys in free values, exact messages with line and column, and the nesting
 * limit.
 */
#include "velko/base/json_reader.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace velko;
using namespace velko::json;

namespace {

struct Inner {
    std::string name;
    uint64_t size = 0;
};

struct Outer {
    uint32_t schema = 0;
    std::optional<std::string> note;
    std::vector<Inner> items;
    nlohmann::ordered_json extra;
    std::set<std::string> tags;
};

bool read_inner(Reader& r, Inner& out)
{
    // Each row gives the key, whether it is required, and the reader that fills the member. The
    // row order is also the order of the array form, so ["b",2] sets name "b" and size 2.
    static constexpr Record<Inner, 2> table{"Inner",
                                            {{{"name", true, string_field<&Inner::name>},
                                              {"size", true, u64_field<&Inner::size>}}}};
    return r.read_record(out, table);
}

bool read_outer(Reader& r, Outer& out)
{
    // Array form follows these rows: [7, null, []] gives schema 7, no note, no items.
    static constexpr Record<Outer, 5> table{
        "Outer",
        {{{"schema", true, u32_field<&Outer::schema>},
          {"note", false, optional_string_field<&Outer::note>},
          {"items", true,
           [](Reader& rr, Outer& o) {
               // Each element is read straight into a new last element of items; any element that
               // fails fails the whole document.
               return rr.read_seq([&](Reader& e) { return read_inner(e, o.items.emplace_back()); });
           }},
          {"extra", false, [](Reader& rr, Outer& o) { return rr.read_value(o.extra); }},
          {"tags", false,
           [](Reader& rr, Outer& o) {
               return rr.read_seq([&](Reader& e) {
                   std::string s;
                   // A non-string element makes the sequence return false, failing the document.
                   if (!e.read_string(s)) return false;
                   // Being a set, repeated tags keep one copy.
                   o.tags.insert(std::move(s));
                   return true;
               });
           }}}}};
    return r.read_record(out, table);
}

std::string fails(std::string_view text)
{
    auto r = read_document<Outer>(text, read_outer);
    return r ? "ok" : r.error().message();
}

} // namespace

TEST(JsonReader, ReadsObjectAndArrayForms)
{
    // The key "unknown" matches no row, so it is skipped together with its nested value. The
    // second item uses the array form.
    auto r = read_document<Outer>(R"({"schema":3,"items":[{"name":"a","size":1},["b",2]],"unknown":{"x":[1,{}]}})",
                                  read_outer);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->schema, 3u);
    EXPECT_FALSE(r->note);
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[1].name, "b");
    EXPECT_EQ(r->items[1].size, 2u);

    // An array may stop once every required position is filled. Three elements suffice here
    // because extra and tags are optional, while [1,null] lacks items and fails below.
    auto a = read_document<Outer>(R"([7, null, []])", read_outer);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->schema, 7u);
}

TEST(JsonReader, StringEscapes)
{
    auto r = read_document<Outer>(R"({"schema":1,"note":"a\"b\\c\/\n\u00e9\ud83d\ude00","items":[]})", read_outer);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r->note, "a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonReader, FreeValuesKeepFirstPlaceAndLastValue)
{
    auto r = read_document<Outer>(R"({"schema":1,"items":[],"extra":{"b":1,"a":[true,null,-2,1.5],"b":"x"}})",
                                  read_outer);
    ASSERT_TRUE(r) << r.error().message();
    // The repeated key "b" keeps the place of its first appearance but takes the later value "x".
    EXPECT_EQ(r->extra.dump(), R"({"b":"x","a":[true,null,-2,1.5]})");
}

TEST(JsonReader, ExactMessages)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The column counts characters up to the one where the error was found. "{}" reports 2 at the
    // closing brace, the empty text reports 0, and a duplicate key is reported at the end of the
    // key itself, column 20. 1e3 counts as floating point although whole, and 4294967296 is one
    // past the u32 range.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `schema` at line 1 column 2"},
        {"{\"schema\":1}", "missing field `items` at line 1 column 12"},
        {"{\"schema\":1,\"schema\":2,\"items\":[]}", "duplicate field `schema` at line 1 column 20"},
        {"{\"schema\":1,\"items\":[]} x", "trailing characters at line 1 column 25"},
        {"{\"schema\":1,\"items\":[]}\n\n  x", "trailing characters at line 3 column 3"},
        {"{\"schema\":1.0,\"items\":[]}", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {"{\"schema\":1e3,\"items\":[]}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 13"},
        {"{\"schema\":-1,\"items\":[]}", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {"{\"schema\":4294967296,\"items\":[]}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"{\"schema\":\"1\",\"items\":[]}", "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {"{\"schema\":null,\"items\":[]}", "invalid type: null, expected u32 at line 1 column 14"},
        {"{\"schema\":1,\"items\":{}}", "invalid type: map, expected a sequence at line 1 column 20"},
        {"{\"schema\":1,\"items\":[[\"a\"]]}",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 26"},
        {"{\"schema\":1,\"items\":[[\"a\",1,2]]}", "trailing characters at line 1 column 29"},
        {"{\"schema\":1,\"items\":[{\"name\":5,\"size\":1}]}",
         "invalid type: integer `5`, expected a string at line 1 column 30"},
        {"{\"schema\":1,\"items\":[{\"name\":\"a\",\"size\":\"3\"}]}",
         "invalid type: string \"3\", expected u64 at line 1 column 43"},
        {"{\"schema\":1,\"items\":[{\"name\":\"a\",\"size\":1},]}", "trailing comma at line 1 column 44"},
        {"{\"schema\":1,\"items\":[],}", "trailing comma at line 1 column 24"},
        {"{\"schema\":1 \"items\":[]}", "expected `,` or `}` at line 1 column 13"},
        {"{\"schema\" 1}", "expected `:` at line 1 column 11"},
        {"{\"schema\":1,\"items\":[1 2]}", "invalid type: integer `1`, expected struct Inner at line 1 column 22"},
        {"{\"schema\":1,\"items\":[{\"name\":\"a\",\"size\":1} 2]}", "expected `,` or `]` at line 1 column 44"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"schema\":01}", "invalid number at line 1 column 12"},
        {"{\"schema\":-}", "invalid number at line 1 column 12"},
        {"{\"schema\":1.}", "invalid number at line 1 column 13"},
        {"{\"x\":1e999}", "ok-placeholder"},
        {"{\"extra\":1e999}", "number out of range at line 1 column 14"},
        {"{\"schema\":nul}", "expected ident at line 1 column 14"},
        {"{\"note\":\"a\\q\"}", "invalid escape at line 1 column 12"},
        {"{\"note\":\"a", "EOF while parsing a string at line 1 column 10"},
        {"{\"note\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"{\"note\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
        {"{\"schema\":1,\"items\":[", "EOF while parsing a list at line 1 column 21"},
        {"{\"schema\":1,", "EOF while parsing a value at line 1 column 12"},
        {"{\"schema\":1", "EOF while parsing an object at line 1 column 11"},
        {"{\"schema\"", "EOF while parsing an object at line 1 column 9"},
        {"{\"x\":[1,]}", "expected value at line 1 column 9"},
        {"{\"x\":{\"a\":1,}}", "key must be a string at line 1 column 13"},
        {"{\"x\":[tru]}", "expected ident at line 1 column 10"},
        {"[1,null,[],5,[],6]", "trailing characters at line 1 column 17"},
        {"[1,null]", "invalid length 2, expected struct Outer with 5 elements at line 1 column 8"},
        {"true", "invalid type: boolean `true`, expected struct Outer at line 1 column 4"},
    };
    for (const auto& c : cases) {
        const std::string got = fails(c.text);
        // For an unknown key, the out-of-range 1e999 is skipped without error, so only the missing
        // schema is reported, at the closing brace (column 11). The same number under "extra" is
        // read as a value and fails.
        if (std::string_view(c.message) == "ok-placeholder") {
            EXPECT_EQ(got, "missing field `schema` at line 1 column 11") << c.text;
            continue;
        }
        EXPECT_EQ(got, c.message) << c.text;
    }
}

TEST(JsonReader, DepthLimitHoldsForReadAndSkippedValues)
{
    auto nested = [](int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); };
    // The record itself is one level, so 126 more fit.
    EXPECT_EQ(fails("{\"extra\":" + nested(126) + "}"), "missing field `schema` at line 1 column 262");
    // The prefix {"extra": is 9 characters, so the 127th bracket, the first one over the limit, is
    // at column 9 + 127 = 136.
    EXPECT_EQ(fails("{\"extra\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 136");
    // Skipped values keep the same limit: the 11-character prefix moves the failing bracket to 11
    // + 127 = 138.
    EXPECT_EQ(fails("{\"skipped\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 138");
    const std::string deep(100000, '[');
    // A text cut off deep inside fails at that same bracket rather than at the end of input.
    EXPECT_EQ(fails("{\"extra\":" + deep), "recursion limit exceeded at line 1 column 136");
    // The prefix {"x": is 5 characters: 5 + 127 = 132.
    EXPECT_EQ(fails("{\"x\":" + deep), "recursion limit exceeded at line 1 column 132");
}
