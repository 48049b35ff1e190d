/*
 * Tests release validation and install planning. validate_release returns the first fault as a
 * message, or nothing. selection_includes decides which units a Selection picks. plan_install
 * splits a release, against an optional InstallState, into units to install, keep or remove. Size
 * helpers are checked for their sums and for clamping at UINT64_MAX.
 */
#include "velko/manifest/plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace velko::manifest;

namespace {

const std::string kKey(64, 'a');

// Every unit shares blob key kKey of size 100 and two files of 3 and 4 bytes. So each unit's
// installed size is 7, and all downloads would take the same name in the staging checks below.
Unit make_unit(std::string id, std::optional<std::string> set = {}, std::optional<std::string> model = {},
               UnitKind kind = UnitKind::base, std::string hash = "h")
{
    Unit u;
    u.id = std::move(id);
    u.kind = kind;
    u.set = std::move(set);
    u.model = std::move(model);
    u.contentHash = std::move(hash);
    u.blob = Blob{kKey, 100};
    u.files = {FileEntry{"f1", 3, "s"}, FileEntry{"f2", 4, "s"}};
    return u;
}

std::vector<std::string> ids(const std::vector<const Unit*>& units)
{
    std::vector<std::string> out;
    for (const Unit* u : units) out.push_back(u->id);
    return out;
}

using Ids = std::vector<std::string>;

} // namespace

TEST(ValidateRelease, IdAndKeyRules)
{
    struct Case {
        std::string id;
        std::string key;
        std::optional<std::string> message;
    };
    const std::string upper(64, 'F');
    // Upper-case hex passes as a key, so only length 64 and hex digits are required. Messages
    // quote the id with backslash escapes for quotes, backslashes, NUL and tab, while a quote
    // inside an id is allowed.
    const Case cases[] = {
        {"good.unit name", kKey, std::nullopt},
        {"ok", upper, std::nullopt},
        {"", kKey, "unit id \"\" isn't a plain folder name"},
        {" lead", kKey, "unit id \" lead\" isn't a plain folder name"},
        {"trail ", kKey, "unit id \"trail \" isn't a plain folder name"},
        {".hidden", kKey, "unit id \".hidden\" isn't a plain folder name"},
        {"..", kKey, "unit id \"..\" isn't a plain folder name"},
        {"end.", kKey, "unit id \"end.\" isn't a plain folder name"},
        {"a/b", kKey, "unit id \"a/b\" isn't a plain folder name"},
        {"c:x", kKey, "unit id \"c:x\" isn't a plain folder name"},
        {"a\\b", kKey, "unit id \"a\\\\b\" isn't a plain folder name"},
        {"say\"hi", kKey, std::nullopt},
        {"say\"hi.", kKey, "unit id \"say\\\"hi.\" isn't a plain folder name"},
        {std::string("nul\0cut", 7), kKey, "unit id \"nul\\0cut\" isn't a plain folder name"},
        {"tab\there", kKey, "unit id \"tab\\there\" isn't a plain folder name"},
        {"u", std::string(63, 'a'), "blob key for u isn't a SHA-256 hash"},
        {"u", std::string(65, 'a'), "blob key for u isn't a SHA-256 hash"},
        {"u", std::string(63, 'a') + "g", "blob key for u isn't a SHA-256 hash"},
    };
    for (const auto& c : cases) {
        Release r;
        r.units.push_back(make_unit(c.id));
        // Only the key is replaced, so each message comes from the one rule the case breaks.
        r.units[0].blob.key = c.key;
        EXPECT_EQ(validate_release(r), c.message) << c.id;
    }
}

TEST(ValidateRelease, FirstFaultInReleaseOrder)
{
    Release r;
    r.units.push_back(make_unit("first"));
    r.units[0].blob.key = std::string(63, 'a');
    r.units.push_back(make_unit(".second"));
    // Units are checked in release order, so the first unit's bad key wins over the second unit's
    // bad id.
    EXPECT_EQ(validate_release(r), "blob key for first isn't a SHA-256 hash");

    // Releases whose units would take one another's places in the staging folder: a unit's folder
    // is its id, its marker the id and ".staged", its blob's download the key and ".zip".
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> message;
    };
    const std::string other_key(64, 'c');
    // All units share kKey, so an id of kKey plus .zip takes the download's place, while
    // other_key.zip names no download. Matching is case-sensitive: U.staged and u.STAGED pass, as
    // do u.zip and the bare key. A repeated id is reported once, and a clash names its pair in
    // release order.
    const Case cases[] = {
        {{"a", "b", "a", "b"}, "unit id \"a\" appears more than once"},
        {{"unitA", "unitA.staged"}, "unit ids \"unitA\" and \"unitA.staged\" clash in the staging folder"},
        {{"unitA.staged", "unitA"}, "unit ids \"unitA.staged\" and \"unitA\" clash in the staging folder"},
        {{"u", "u.staged.staged", "u.staged"}, "unit ids \"u\" and \"u.staged\" clash in the staging folder"},
        {{"u", kKey + ".zip"}, "unit ids \"u\" and \"" + kKey + ".zip\" clash in the staging folder"},
        {{other_key + ".zip", "u"}, std::nullopt},
        {{"u", "U.staged", "u.STAGED", "u.zip", kKey}, std::nullopt},
    };
    for (const Case& c : cases) {
        Release r;
        for (const std::string& id : c.ids) r.units.push_back(make_unit(id));
        EXPECT_EQ(validate_release(r), c.message) << c.ids.back();
    }
    Release own_download;
    // A lone unit can still clash with the download of its own blob.
    own_download.units = {make_unit(kKey + ".zip")};
    EXPECT_EQ(validate_release(own_download),
              "unit id \"" + kKey + ".zip\" is also the name of its own download in the staging folder");
}

// The program's own files at the top of a package folder, in any letter case and with trailing dots
// and spaces dropped, and anything in its staging folder; the layout files only when the release
// has a package manifest to write them for, but a folder of any own name always.
TEST(ValidateRelease, PathsOfTheProgramsOwnFiles)
{
    struct Case {
        std::string path;
        bool refused_without_manifest;
        bool refused_with_manifest;
    };
    const Case cases[] = {
        {"velko-install-state.json", true, true},
        {"Velko-Install-State.JSON", true, true},
        {"velko-install-state.json.tmp", true, true},
        {"velko-install-state.json.TMP", true, true},
        {".velko-staging/x.bin", true, true},
        {".VELKO-Staging/u/deep/x.bin", true, true},
        {".velko-staging", true, true},
        {"layout.json", false, true},
        {"LAYOUT.json", false, true},
        {"layout.json.tmp", false, true},
        {"manifest.json", false, true},
        {"Manifest.Json.Tmp", false, true},
        {"velko-install-state.json. ", true, true},
        {"velko-install-state.json.tmp. .", true, true},
        {".velko-staging ./x.bin", true, true},
        {"layout.json.", false, true},
        {"velko-install-state.json/readme.txt", true, true},
        {"Velko-Install-State.json. /readme.txt", true, true},
        {"velko-install-state.json.tmp/x", true, true},
        {"layout.json/x", true, true},
        {"layout.json.tmp/x", true, true},
        {"manifest.json/x", true, true},
        {"MANIFEST.json.tmp /deep/x", true, true},
        {"velko-install-state.json .tmp", false, false},
        {".velko-staging.tmp", false, false},
        {".velko-staging.tmp/x", false, false},
        {"manifest.json.old/x", false, false},
        {"sub/velko-install-state.json", false, false},
        {"sub/layout.json", false, false},
        {"sub/.velko-staging/x.bin", false, false},
        {"velko-install-state.json.bak", false, false},
        {"velko-install-state.json.tmp.tmp", false, false},
        {"layout.json.tmpx", false, false},
        {".velko-staging-old/x.bin", false, false},
        {"install.json", false, false},
    };
    for (const Case& c : cases) {
        Release r;
        r.units = {make_unit("first"), make_unit("u")};
        // The path goes to the second unit, so the refusal names u, not the first unit.
        r.units[1].files.push_back(FileEntry{c.path, 1, "s"});
        const std::optional<std::string> refusal =
            fmt::format("unit u lists {}, a path this app keeps for its own files", c.path);
        EXPECT_EQ(validate_release(r), c.refused_without_manifest ? refusal : std::nullopt) << c.path;
        // Any object, even an empty one, counts as having a package manifest and turns on the
        // layout-file refusals.
        r.packageManifest = nlohmann::ordered_json::object();
        EXPECT_EQ(validate_release(r), c.refused_with_manifest ? refusal : std::nullopt) << c.path;
    }
}

TEST(SelectionIncludes, SetsAndModels)
{
    // The first field is the optional model set and the second the chosen sets. An unset model set
    // picks every model unit, and an empty one picks none. A unit in a set is picked only when
    // that set is chosen, whatever its model. Model names match case-sensitively.
    Selection none;
    Selection sets_a{std::nullopt, {"a"}};
    Selection empty_models{std::set<std::string>{}, {"a"}};
    Selection model_x{std::set<std::string>{"x"}, {}};
    struct Case {
        const Selection* sel;
        Unit unit;
        bool picked;
    };
    const Case cases[] = {
        {&none, make_unit("plain"), true},
        {&none, make_unit("s", "a"), false},
        {&sets_a, make_unit("s", "a"), true},
        {&sets_a, make_unit("s", "b"), false},
        {&sets_a, make_unit("m", {}, "x"), true},
        {&empty_models, make_unit("m", {}, "x"), false},
        {&empty_models, make_unit("plain"), true},
        {&model_x, make_unit("m", {}, "x"), true},
        {&model_x, make_unit("m", {}, "X"), false},
        {&model_x, make_unit("sm", "a", "x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(selection_includes(*c.sel, c.unit), c.picked) << c.unit.id;
}

TEST(PlanInstall, WithoutStateEverythingPickedIsInstalled)
{
    Release r;
    r.units = {make_unit("c"), make_unit("a"), make_unit("s", "set")};
    // With no state, everything picked is installed in release order, not id order. The unit in an
    // unchosen set is dropped.
    auto plan = plan_install(nullptr, r, Selection{});
    EXPECT_EQ(ids(plan.install), (Ids{"c", "a"}));
    EXPECT_TRUE(plan.remove.empty());
    EXPECT_TRUE(plan.unchanged.empty());
}

TEST(PlanInstall, ComparesContentHashOnlyAndRemovesInIdOrder)
{
    Release r;
    r.units = {make_unit("u", {}, {}, UnitKind::base, "new"), make_unit("same"), make_unit("in-b", "b"),
               make_unit("m", {}, "x")};
    InstallState state;
    state.units["z"] = {"h", {}};
    state.units["b"] = {"h", {}};
    state.units["u"] = {"old", {}};
    state.units["same"] = {"h", {FileEntry{"other", 1, "x"}}};
    state.units["in-b"] = {"h", {}};
    state.units["m"] = {"h", {}};
    // With an empty model set and set a chosen, u differs in hash and is reinstalled. same keeps
    // its hash, so its differing file list doesn't matter. in-b and m are no longer picked, and z
    // and b aren't in the release, so all four are removed, sorted by id.
    Selection sel{std::set<std::string>{}, {"a"}};
    auto plan = plan_install(&state, r, sel);
    EXPECT_EQ(ids(plan.install), (Ids{"u"}));
    EXPECT_EQ(ids(plan.unchanged), (Ids{"same"}));
    EXPECT_EQ(plan.remove, (Ids{"b", "in-b", "m", "z"}));
}

TEST(Totals, PerSetAndPerModel)
{
    Release r;
    // Set s holds l1, l2 and b, so its sizes are 3 × 7 = 21 installed and 3 × 100 = 300 download.
    // Model m1 holds only the two liveries, giving 14 and 200. free has neither a set nor a model
    // and joins no group.
    r.units = {make_unit("l1", "s", "m1", UnitKind::livery), make_unit("l2", "s", "m1", UnitKind::livery),
               make_unit("b", "s", {}, UnitKind::base), make_unit("free")};
    auto sets = totals_by_set(r);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets.at("s"), (GroupTotals{2, 21, 300}));
    auto models = totals_by_model(r);
    EXPECT_EQ(models.at("m1"), (GroupTotals{2, 14, 200}));
    Release no_sets;
    no_sets.units = {make_unit("free")};
    // A release with no set units gives an empty map, not a zero entry.
    EXPECT_TRUE(totals_by_set(no_sets).empty());
}

TEST(Sizes, SumAndSaturate)
{
    Unit a = make_unit("a");
    Unit b = make_unit("b");
    EXPECT_EQ(download_size({}), 0u);
    EXPECT_EQ(download_size({&a, &b}), 200u);
    EXPECT_EQ(installed_size(a), 7u);
    // UINT64_MAX - 10 plus b's 100 would wrap, so the sum stops at UINT64_MAX. File sizes clamp
    // the same way.
    a.blob.size = UINT64_MAX - 10;
    EXPECT_EQ(download_size({&a, &b}), UINT64_MAX);
    a.files.push_back(FileEntry{"big", UINT64_MAX, "s"});
    EXPECT_EQ(installed_size(a), UINT64_MAX);
    a.files.clear();
    EXPECT_EQ(installed_size(a), 0u);
}
