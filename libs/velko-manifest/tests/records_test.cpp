/*
 * Tests the JSON readers and the writer for releases, channel pointers and install state. Readers
 * return a Result whose error text names the fault with its line and column. Records may be
 * written as objects or as positional arrays in field order. The install-state writer is checked
 * for its exact pretty layout and for reading back to an equal value.
 */
#include "velko/manifest/records.hpp"

#include <gtest/gtest.h>

using namespace velko::manifest;

namespace {

const std::string kKey(64, 'a');

std::string unit_json(const std::string& extra = "")
{
    // extra lands between kind and contentHash, so tests can add optional or unknown keys to an
    // otherwise complete unit.
    return R"({"id":"u1","kind":"livery",)" + extra +
           R"("contentHash":"h","blob":{"key":")" + kKey + R"(","size":10},"files":[{"path":"a/b.txt","size":3,"sha256":"x"}]})";
}

std::string release_json(const std::string& units, const std::string& manifest = R"("packageManifest":null,)")
{
    // The manifest argument must end with a comma, or be empty to leave packageManifest out.
    return R"({"schema":1,"addon":"velko-traffic-base","version":"1.2.3","packageFolder":"velko-traffic-base","sims":["msfs2024"],)" +
           manifest + R"("units":)" + units + "}";
}

std::string error_of(const velko::Result<Release>& r) { return r ? "ok" : r.error().message(); }

} // namespace

TEST(Release, ReadsAFullRelease)
{
    // model null reads as absent, meta keeps only the keys given, and the unknown extra key with
    // its nested values is skipped.
    auto r = read_release(release_json("[" + unit_json(R"("model":null,"meta":{"title":"T","icaoAirline":"ABC"},"extra":[1,{"a":2}],)") + "]",
                                       R"("packageManifest":{"z":1,"a":{"k":[1.5,"s"]},"z":2},)"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->schema, 1u);
    EXPECT_EQ(r->packageFolder, "velko-traffic-base");
    // The repeated key z stays in its first place but takes the later value 2.
    EXPECT_EQ(r->packageManifest.dump(), R"({"z":2,"a":{"k":[1.5,"s"]}})");
    ASSERT_EQ(r->units.size(), 1u);
    const Unit& u = r->units[0];
    EXPECT_EQ(u.kind, UnitKind::livery);
    EXPECT_FALSE(u.model);
    EXPECT_FALSE(u.set);
    ASSERT_TRUE(u.meta);
    EXPECT_EQ(u.meta->title, "T");
    EXPECT_EQ(u.meta->icaoAirline, "ABC");
    EXPECT_FALSE(u.meta->airline);
    EXPECT_EQ(u.blob.size, 10u);
    EXPECT_EQ(u.files.at(0), (FileEntry{"a/b.txt", 3, "x"}));
}

// Objects large and small, nested too: a repeated key keeps its first place and takes its last value.
TEST(Release, RepeatedManifestKeysKeepFirstPlaceAndLastValue)
{
    std::string text = "{", expected = "{";
    // k3 is repeated at the end with a string, and k39 changes from an object to an array. Inside
    // n, key a repeats, and its final value itself repeats c.
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        expected += "\"k" + std::to_string(i) + "\":" + (i == 3 ? "\"three\"" : i == 39 ? "[]" : std::to_string(i)) + ",";
    }
    text += R"("k3":"x","n":{"a":1,"b":2,"a":{"c":1,"c":2}},"k39":{},"k3":"three","k39":[]})";
    expected += R"("n":{"a":{"c":2},"b":2}})";
    auto r = read_release(release_json("[]", "\"packageManifest\":" + text + ","));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->packageManifest.dump(), expected);
}

TEST(Release, EdgeCases)
{
    EXPECT_EQ(error_of(read_release(release_json("[]"))), "ok");
    EXPECT_TRUE(read_release(release_json("[]"))->units.empty());
    EXPECT_TRUE(read_release(release_json("[]"))->packageManifest.is_null());

    struct Case {
        std::string text;
        std::string message;
    };
    // With packageManifest left out, the error points at the column of the text's final character,
    // so the whole object is read before the missing field is reported.
    const std::string no_manifest = release_json("[]", "");
    // Schema 999 reads without complaint, but a negative or fractional schema is refused. Kind
    // names are case-sensitive, and a unit object refuses a repeated field. A unit may be an array
    // of its eight fields, with kind as {"livery":null} and blob as [key, size]. A short array is
    // refused with its length.
    const Case cases[] = {
        {no_manifest, "missing field `packageManifest` at line 1 column " + std::to_string(no_manifest.size())},
        {R"({"schema":999,"addon":"a","version":"v","packageFolder":"p","sims":[],"packageManifest":null,"units":[]})", "ok"},
        {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {release_json("[" + unit_json() + "]").replace(release_json("[" + unit_json() + "]").find("livery"), 6, "Livery"),
         "unknown variant `Livery`, expected one of `common`, `base`, `livery`, `unsorted` at line 1 column 174"},
        {release_json(R"([{"id":"a","id":"a"}])"), "duplicate field `id` at line 1 column 162"},
        {release_json(R"([{"id":"a","kind":"base","blob":{"key":"k","size":1}}])"),
         "missing field `contentHash` at line 1 column 200"},
        {release_json(R"([["a",{"livery":null},null,null,null,"h",["k",1],[]]])"), "ok"},
        {release_json(R"([["a",{"livery":1}]])"), "invalid type: integer `1`, expected unit at line 1 column 164"},
        {release_json(R"([["a","base",null,[],null,"h",["k"],[]]])"),
         "invalid length 1, expected struct Blob with 2 elements at line 1 column 182"},
        {release_json(R"([["a","base",null,null,null,"h",["k",1],[{"path":"p","size":"3","sha256":"s"}]]])"),
         "invalid type: string \"3\", expected u64 at line 1 column 210"},
        {release_json(R"([["a","base",null,null,null,"h"]])"),
         "invalid length 6, expected struct Unit with 8 elements at line 1 column 179"},
        {release_json(R"([["a",5]])"), "expected value at line 1 column 154"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_release(c.text)), c.message) << c.text;
}

TEST(Release, UnknownKeysAreSkippedWhateverTheyHold)
{
    auto plain = read_release(release_json("[" + unit_json() + "]"));
    auto extra = read_release(release_json("[" + unit_json(R"("notes":{"a":[1,2,{"b":null}]},"tags":[[]],)") + "]"));
    ASSERT_TRUE(plain && extra);
    // Files match, so the unknown nested keys changed nothing that was read.
    EXPECT_EQ(plain->units[0].files, extra->units[0].files);
    // Keys are matched by their exact bytes: another spelling is an unknown key.
    auto r = read_release(release_json("[" + unit_json(R"("Model":"x",)") + "]"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->units[0].model);
}

TEST(ChannelPointer, ReadsAndRefusesTrailingValues)
{
    // Whitespace around the single object is allowed.
    auto p = read_channel_pointer(R"( {"release": "releases/1.2.3.json.gz"} )");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->release, "releases/1.2.3.json.gz");
    auto two = read_channel_pointer(R"({"release":"a"} {"release":"b"})");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(), "trailing characters at line 1 column 17");
    auto arr = read_channel_pointer(R"([])");
    // A pointer can also be an array holding its one field.
    EXPECT_EQ(arr.error().message(), "invalid length 0, expected struct ChannelPointer with 1 element at line 1 column 2");
}

TEST(InstallState, WritesTheDocumentedLayout)
{
    InstallState s;
    s.addon = "velko-traffic-base";
    s.version = "1.0";
    // Units are inserted out of order to show they are written sorted by byte value: A, then a,
    // then b.
    s.units["b"] = InstalledUnit{"hb", {FileEntry{"b/x", 1, "s1"}}};
    s.units["a"] = InstalledUnit{"ha", {}};
    s.units["A"] = InstalledUnit{"hA", {}};
    const std::string text = to_pretty_text(serialize_install_state(s));
    EXPECT_EQ(text, R"({
  "schema": 1,
  "addon": "velko-traffic-base",
  "version": "1.0",
  "selection": {},
  "units": {
    "A": {
      "contentHash": "hA",
      "files": []
    },
    "a": {
      "contentHash": "ha",
      "files": []
    },
    "b": {
      "contentHash": "hb",
      "files": [
        {
          "path": "b/x",
          "size": 1,
          "sha256": "s1"
        }
      ]
    }
  }
})");
    EXPECT_EQ(install_state_text(s), text);
    auto back = read_install_state(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // An unset model set and no channel are left out of the text and read back as absent.
    EXPECT_FALSE(back->selection.models);
    EXPECT_FALSE(back->channel);
}

TEST(InstallState, SelectionAndChannelRoundTrip)
{
    // Sets are read as a sorted set with repeats merged, and a repeated unit key keeps its last
    // value. Units may be [hash, files] pairs, and schema 2 is kept as read.
    auto r = read_install_state(
        R"({"schema":2,"addon":"a","version":"v","selection":{"models":[],"sets":["x","a","x"]},"units":{"u":["h",[]],"u":["h2",[]]},"channel":"beta"})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->schema, 2u);
    ASSERT_TRUE(r->selection.models);
    // Present but empty models differ from absent ones and are written back as [].
    EXPECT_TRUE(r->selection.models->empty());
    EXPECT_EQ(r->selection.sets, (std::set<std::string>{"a", "x"}));
    EXPECT_EQ(r->units.at("u").contentHash, "h2");
    const auto j = serialize_install_state(*r);
    EXPECT_EQ(install_state_text(*r), to_pretty_text(j));
    EXPECT_EQ(j["schema"], 2);
    EXPECT_EQ(j["selection"].dump(), R"({"models":[],"sets":["a","x"]})");
    EXPECT_EQ(j["channel"], "beta");

    auto nulls = read_install_state(R"({"schema":1,"addon":"a","version":"v","selection":{"models":null},"units":{},"channel":null})");
    ASSERT_TRUE(nulls);
    // null models and a null channel read as absent, so both are dropped on writing, as are the
    // empty sets.
    EXPECT_EQ(serialize_install_state(*nulls).dump(), R"({"schema":1,"addon":"a","version":"v","selection":{},"units":{}})");
}

TEST(InstallState, ReadErrors)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Unlike models, sets may not be null. As an array the state takes its fields in order: five
    // elements read, but four are refused against the full six.
    const Case cases[] = {
        {R"({"schema":1,"addon":"a","version":"v","units":{}})", "missing field `selection` at line 1 column 49"},
        {R"({"schema":1,"addon":"a","version":"v","selection":{},"units":[]})",
         "invalid type: sequence, expected a map at line 1 column 61"},
        {R"({"schema":1,"addon":"a","version":"v","selection":{"sets":null},"units":{}})",
         "invalid type: null, expected a sequence at line 1 column 62"},
        {R"({"schema":1,"addon":"a","version":"v","selection":{},"units":{"u":{"files":[]}}})",
         "missing field `contentHash` at line 1 column 78"},
        {R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
        {R"([1,"a","v",{},{}])", "ok"},
        {R"([1,"a","v",{}])", "invalid length 4, expected struct InstallState with 6 elements at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto r = read_install_state(c.text);
        EXPECT_EQ(r ? "ok" : r.error().message(), c.message) << c.text;
    }
}
