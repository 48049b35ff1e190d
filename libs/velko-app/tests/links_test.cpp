/*
 * Tests the package-folder links between the two sims that can share one add-on. It covers pairing
 * each sim's package folder with the other's, classifying every state of the two folders, and
 * making and removing the link. It also covers the helpers that read, resolve and remove links,
 * check a folder for content, and build location entries. The fixture gives each sim a chosen
 * Community folder under a canonical temporary root, with no detected installation, so each test
 * sets up the package folders itself. Many cases differ only in how a path is spelt or reached
 * through the user's links, and check that the result depends on the folder reached, not on the
 * text.
 */
#include "velko/app/links.hpp"
#include "velko/app/targets.hpp"
#include "velko/testing/temp_folder.hpp"

#include "log_lines.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace velko;
using namespace velko::app;

namespace {

// Package folder name used inside both sims' Community folders.
constexpr std::string_view kBase = "velko-traffic-base";

// Both Microsoft simulators with a chosen Community folder each; no detected installation.
class LinksTest : public ::testing::Test {
protected:
    // Creates both Community folders and records them as the chosen targets, keyed by sim id.
    void SetUp() override
    {
        fs::create_directories(c24);
        fs::create_directories(c20);
        settings.community["msfs2024"] = c24;
        settings.community["msfs2020"] = c20;
    }

    // at becomes a directory link whose stored text is to, so a relative to resolves from at's
    // parent.
    void link(const fs::path& at, const fs::path& to) { fs::create_directory_symlink(to, at); }

    velko::testing::TempFolder tmp{"velko-links"};
    // Canonical, so the expected paths compare equal to what the code resolves, with no link left
    // in the root itself.
    const fs::path root = fs::canonical(tmp.path());
    const fs::path c24 = root / "c24", c20 = root / "c20";
    // here is this sim's package folder and there is the other sim's; most tests look from here.
    const fs::path here = c24 / kBase, there = c20 / kBase;
    Settings settings = default_settings("https://content.example.net");
    // Empty, so no sim installation is detected.
    EnvFolders env;
};

TEST_F(LinksTest, PairsThePackageFoldersOfBothMicrosoftSims)
{
    // The pair works in both directions; a sim outside the pair gets none.
    EXPECT_EQ(link_pair(settings, Sim::msfs2024, kBase, env), (LinkPair{here, Sim::msfs2020, there}));
    EXPECT_EQ(link_pair(settings, Sim::msfs2020, kBase, env), (LinkPair{there, Sim::msfs2024, here}));
    EXPECT_EQ(link_pair(settings, Sim::xplane12, kBase, env), std::nullopt);
    settings.community.erase("msfs2020"); // the other sim has no install target
    // Without the other sim's chosen folder there is nothing to pair with.
    EXPECT_EQ(link_pair(settings, Sim::msfs2024, kBase, env), std::nullopt);
}

// Every state of this sim's package folder against the other's, as the overview sees it.
TEST_F(LinksTest, CrossSimForEveryFolderState)
{
    // linked and can_link differ only in whether this folder already leads to the other's.
    const CrossSim linked{"MSFS 2020", true, there.string()};
    const CrossSim can_link{"MSFS 2020", false, there.string()};
    // MSFS 2020's folder chosen as `spelt`, this side linked by the app.
    const auto linked_by_app = [&](const fs::path& spelt) {
        settings.community["msfs2020"] = spelt;
        tmp.write("c20/velko-traffic-base/velko-install-state.json");
        ASSERT_TRUE(set_link(settings, Sim::msfs2024, kBase, true, env));
    };
    // The cross entry keeps the chosen folder's spelling, joined with the package name.
    const auto linked_to = [](const fs::path& spelt) { return CrossSim{"MSFS 2020", true, (spelt / kBase).string()}; };
    // cross is the entry this side shows; shared is the sim whose files are shared in either
    // direction.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<CrossSim> cross;
        std::optional<Sim> shared;
    };
    // A link here counts as linked whether it is absolute, relative, has a trailing separator or
    // passes through the user's links, as long as it reaches the other package folder; a link
    // reaching a third folder counts as neither.
    const std::vector<Case> cases = {
        {"this links to the other's files", [&] { tmp.write("c20/velko-traffic-base/velko-install-state.json"); link(here, there); }, linked, Sim::msfs2020},
        {"nothing here, other installed", [&] { tmp.write("c20/velko-traffic-base/velko-install-state.json"); }, can_link, std::nullopt},
        {"nothing here, other holds files", [&] { tmp.write("c20/velko-traffic-base/SimObjects/a.cfg"); }, can_link, std::nullopt},
        {"nothing here, other empty", [&] { fs::create_directories(there); }, std::nullopt, std::nullopt},
        {"nothing here, other only staging", [&] { fs::create_directories(there / ".velko-staging" / "u"); }, std::nullopt, std::nullopt},
        {"nothing anywhere", [] {}, std::nullopt, std::nullopt},
        {"own copy here", [&] { tmp.write("c24/velko-traffic-base/a"); tmp.write("c20/velko-traffic-base/a"); }, std::nullopt, std::nullopt},
        {"link elsewhere here", [&] { tmp.write("c20/velko-traffic-base/a"); tmp.write("third/a"); link(here, root / "third"); }, std::nullopt, std::nullopt},
        {"the other links here", [&] { tmp.write("c24/velko-traffic-base/a"); link(there, here); }, std::nullopt, Sim::msfs2020},
        {"the other links here, nothing here", [&] { link(there, here); }, std::nullopt, Sim::msfs2020},
        {"this links to the other's files, relative with a trailing separator", [&] { tmp.write("c20/velko-traffic-base/a"); link(here, "../c20/velko-traffic-base/"); }, linked, Sim::msfs2020},
        {"this links to the other's files through a link of the user's", [&] { tmp.write("c20/velko-traffic-base/a"); link(root / "third", there); link(here, root / "third"); }, linked, Sim::msfs2020},
        // The user's own links to a library folder are folders of that sim, not the other sim's files.
        {"this links to the other's folder, the user's link to a library", [&] { tmp.write("library/velko-install-state.json"); link(there, root / "library"); link(here, there); }, linked, Sim::msfs2020},
        {"this is the user's link to a library, the other links here", [&] { tmp.write("library/velko-install-state.json"); link(here, root / "library"); link(there, here); }, std::nullopt, Sim::msfs2020},
        {"both are the user's links to one library", [&] { tmp.write("library/velko-install-state.json"); link(here, root / "library"); link(there, root / "library"); }, std::nullopt, std::nullopt},
        {"nothing here, the other is the user's link to a library", [&] { tmp.write("library/velko-install-state.json"); link(there, root / "library"); }, can_link, std::nullopt},
        {"this links to the other's files through a relative chain of the user's", [&] { tmp.write("c20/velko-traffic-base/a"); link(c24 / "hop", "../c20/velko-traffic-base"); link(here, "hop"); }, linked, Sim::msfs2020},
        // A ".." goes up from where the link before it leads, not from the text before it.
        {"this links to the other's files through a \"..\" after a linked folder", [&] { tmp.write("c20/velko-traffic-base/a"); fs::create_directories(c20 / "other-addon"); fs::create_directories(root / "third"); link(root / "third/shortcut", c20 / "other-addon"); link(here, root / "third/shortcut/../velko-traffic-base"); }, linked, Sim::msfs2020},
        {"this is the user's link through a \"..\" after a linked folder, to a library", [&] { tmp.write("c20/velko-traffic-base/a"); tmp.write("library/velko-traffic-base/a"); fs::create_directories(root / "library/x"); link(c20 / "shortcut", root / "library/x"); link(here, c20 / "shortcut/../velko-traffic-base"); }, std::nullopt, std::nullopt},
        {"linked by the app, the other's folder spelt with a doubled separator", [&] { linked_by_app(root.string() + "//c20"); }, linked_to(root.string() + "//c20"), Sim::msfs2020},
        {"linked by the app, the other's folder spelt with a dot", [&] { linked_by_app(root / "./c20"); }, linked_to(root / "./c20"), Sim::msfs2020},
        {"linked by the app, the other's folder spelt with a dot-dot", [&] { linked_by_app(root / "c24/../c20"); }, linked_to(root / "c24/../c20"), Sim::msfs2020},
        {"linked by the app, the other's folder spelt with a trailing separator", [&] { linked_by_app(root / "c20/"); }, linked_to(root / "c20/"), Sim::msfs2020},
        {"linked by the app, the other's folder chosen through a link", [&] { link(root / "third", c20); linked_by_app(root / "third"); }, linked_to(root / "third"), Sim::msfs2020},
        {"linked by the app, the other's folder chosen through a \"..\" after a linked folder", [&] { fs::create_directories(root / "third"); link(root / "third/up", c24); linked_by_app(root / "third/up/../c20"); }, linked_to(root / "third/up/../c20"), Sim::msfs2020},
    };
    // Each case starts clean: the other sim's choice is reset to c20 and every path any case
    // creates is removed, so set-ups never stack.
    for (const Case& c : cases) {
        settings.community["msfs2020"] = c20;
        for (const fs::path& made : {here, there, root / "third", root / "library", c24 / "hop", c20 / "other-addon", c20 / "shortcut"})
            fs::remove_all(made);
        c.arrange();
        EXPECT_EQ(cross_sim(settings, Sim::msfs2024, kBase, env), c.cross) << c.name;
        EXPECT_EQ(shared_with(settings, Sim::msfs2024, kBase, env), c.shared) << c.name;
    }
    // The third sim is not in the pair, so both answers are empty.
    EXPECT_EQ(cross_sim(settings, Sim::xplane12, kBase, env), std::nullopt);
    EXPECT_EQ(shared_with(settings, Sim::xplane12, kBase, env), std::nullopt);
}

// Both sims on one library folder, spelt or reached another way for MSFS 2020: the package folder
// is one entry, and the user's link in it leads to a third folder, not to the other sim.
TEST_F(LinksTest, OneFolderReachedTwoWaysIsNoLinkToItself)
{
    tmp.write("third/a");
    link(here, root / "third");
    fs::create_directories(root / "x");
    link(root / "c24-again", c24);
    // Three spellings of c24 for the other sim: a dot with a trailing separator, a dot-dot, and a
    // link.
    for (const fs::path& other : {root / "c24/./", root / "x/../c24", root / "c24-again"}) {
        settings.community["msfs2020"] = other;
        for (const Sim sim : {Sim::msfs2024, Sim::msfs2020}) {
            // Both sims reach one package folder, so neither side sees a cross entry or any
            // sharing.
            EXPECT_EQ(cross_sim(settings, sim, kBase, env), std::nullopt) << other;
            EXPECT_EQ(shared_with(settings, sim, kBase, env), std::nullopt) << other;
        }
        // Unlinking is refused, and the user's link to "third" is left in place.
        EXPECT_FALSE(set_link(settings, Sim::msfs2020, kBase, false, env)) << other;
        EXPECT_TRUE(fs::is_symlink(here)) << other;
    }
}

TEST_F(LinksTest, SetLinkMakesAndRemovesTheLinkOnce)
{
    app::testing::LogLines log("velko_installer::links");
    // The other side gets an install state, which lets set_link make the link.
    tmp.write("c20/velko-traffic-base/velko-install-state.json", "{}");

    ASSERT_TRUE(set_link(settings, Sim::msfs2024, kBase, true, env));
    // The link stores the other sim's absolute package path.
    EXPECT_EQ(fs::read_symlink(here), there);
    EXPECT_EQ(log.take(), std::vector<std::string>{fmt::format("info Linked velko-traffic-base on MSFS 2024 to the files in {}", there.string())});
    // A second identical call succeeds without changing or logging anything.
    ASSERT_TRUE(set_link(settings, Sim::msfs2024, kBase, true, env)); // already linked: nothing to do
    EXPECT_TRUE(log.take().empty());

    ASSERT_TRUE(set_link(settings, Sim::msfs2024, kBase, false, env));
    // Only the link goes; the other sim's files stay.
    EXPECT_FALSE(fs::exists(fs::symlink_status(here)));
    EXPECT_TRUE(fs::is_regular_file(there / "velko-install-state.json"));
    EXPECT_EQ(log.take(), std::vector<std::string>{fmt::format("info Removed the link for velko-traffic-base on MSFS 2024: {}", here.string())});
    ASSERT_TRUE(set_link(settings, Sim::msfs2024, kBase, false, env)); // not linked: nothing to do
    EXPECT_TRUE(log.take().empty());
}

TEST_F(LinksTest, SetLinkRefusesWhatItCannotDoAndChangesNothing)
{
    // The single refusal message used when the link cannot be made.
    const std::string changed = here.string() + " changed, or the other sim no longer has this add-on installed. Nothing was changed";
    tmp.write("c20/velko-traffic-base/a");
    tmp.write("c24/velko-traffic-base/mine"); // an own copy is never replaced
    auto refused = set_link(settings, Sim::msfs2024, kBase, true, env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), changed);
    EXPECT_TRUE(fs::is_regular_file(here / "mine"));

    // A sim with no partner is told to choose both locations first.
    refused = set_link(settings, Sim::xplane12, kBase, true, env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Choose a location for both sims in Settings first");

    // Both sims install into one folder: there is nothing to link.
    settings.community["msfs2020"] = root / "C24/";
    fs::create_directories(root / "C24");
    // The refusal is the same message as for an own copy.
    refused = set_link(settings, Sim::msfs2024, kBase, true, env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), changed);
    fs::remove_all(here);
    settings.community["msfs2020"] = c24;
    // With both sims on c24 itself, no cross entry is offered even though here is now gone.
    EXPECT_EQ(cross_sim(settings, Sim::msfs2024, kBase, env), std::nullopt);
}

TEST_F(LinksTest, RemoveSimLinkTakesOnlyTheOtherSimsLinkToThisFolder)
{
    app::testing::LogLines log("velko_installer::links");
    tmp.write("c24/velko-traffic-base/a");
    // The other sim's package folder is a link into this one.
    link(there, here);
    // Asked for this sim, the incoming link is removed and this folder's files are kept.
    ASSERT_TRUE(remove_sim_link(settings, Sim::msfs2024, kBase, env));
    EXPECT_FALSE(fs::exists(fs::symlink_status(there)));
    EXPECT_TRUE(fs::is_regular_file(here / "a"));
    EXPECT_EQ(log.take(), std::vector<std::string>{fmt::format("info Removed the link for velko-traffic-base on MSFS 2020: {}", there.string())});

    // This folder using the other's files is left to the uninstall to refuse.
    fs::remove_all(here);
    tmp.write("c20/velko-traffic-base/a");
    link(here, there);
    // The link here leads out to the other sim, not in, so nothing is removed or logged.
    ASSERT_TRUE(remove_sim_link(settings, Sim::msfs2024, kBase, env));
    EXPECT_TRUE(fs::is_symlink(here));
    EXPECT_TRUE(log.take().empty());

    // This folder is the user's link to a library, and the other sim's link leads through it: the
    // other's link goes, the user's stays. From the other side, the user's link is not the other's.
    fs::remove_all(here);
    fs::remove_all(there);
    tmp.write("library/a");
    link(here, root / "library");
    link(there, here);
    // Seen from the other sim, the link here is the user's link to the library, not a link to that
    // sim, so nothing goes.
    ASSERT_TRUE(remove_sim_link(settings, Sim::msfs2020, kBase, env));
    EXPECT_TRUE(fs::is_symlink(here));
    EXPECT_TRUE(fs::is_symlink(there));
    EXPECT_TRUE(log.take().empty());
    // From this side, the other's link to here is removed, while here stays a link to the library.
    ASSERT_TRUE(remove_sim_link(settings, Sim::msfs2024, kBase, env));
    EXPECT_FALSE(fs::exists(fs::symlink_status(there)));
    EXPECT_TRUE(fs::is_symlink(here));
    EXPECT_TRUE(fs::is_regular_file(here / "a"));
    EXPECT_EQ(log.take(), std::vector<std::string>{fmt::format("info Removed the link for velko-traffic-base on MSFS 2020: {}", there.string())});
}

TEST_F(LinksTest, LinkStatusOfEveryState)
{
    // The folder a correct link reaches; each case below is named after a sibling of it under
    // root.
    const fs::path expected = root / "chosen" / kBase;
    fs::create_directories(expected);
    fs::create_directories(root / "third");
    tmp.write("a-file");
    link(root / "to-chosen", expected);
    // Relative, with a trailing separator, resolved from root.
    fs::create_directory_symlink("chosen/velko-traffic-base/", root / "to-chosen-relative");
    link(root / "to-chosen-through-link", root / "to-chosen");
    link(root / "to-third", root / "third");
    link(root / "to-gone", root / "gone");
    fs::create_symlink(root / "a-file", root / "to-file");
    fs::create_directories(root / "own");
    // A link to itself, used to provoke an error while resolving.
    fs::create_symlink("loop", root / "loop");

    using S = ConnectionStatus;
    struct Case {
        const char* name;
        S status;
        std::optional<fs::path> target;
    };
    // Targets are read one step and made absolute, not followed: the chained link reports
    // to-chosen, and the relative one reports its text joined to root. A link to a file counts as
    // broken, like one to nothing.
    const Case cases[] = {
        {"missing", S::notLinked, std::nullopt},
        {"own", S::ownCopy, std::nullopt},
        {"to-chosen", S::linked, expected},
        {"to-chosen-relative", S::linked, root / "chosen/velko-traffic-base/"},
        {"to-chosen-through-link", S::linked, root / "to-chosen"},
        {"to-third", S::elsewhere, root / "third"},
        {"to-gone", S::broken, root / "gone"},
        {"to-file", S::broken, root / "a-file"},
    };
    for (const Case& c : cases) {
        auto status = link_status(root / c.name, expected);
        ASSERT_TRUE(status) << c.name << ": " << status.error().message();
        EXPECT_EQ(*status, (LinkStatus{c.status, c.target})) << c.name;
    }
    // A path through the looping link fails with the system's message, prefixed by the path read.
    auto failed = link_status(root / "loop" / "x", expected);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Reading " + (root / "loop" / "x").string() + ": Too many levels of symbolic links");
    // The status words are the enum names, as these two show.
    EXPECT_EQ(connection_status_word(S::notLinked), "notLinked");
    EXPECT_EQ(connection_status_word(S::ownCopy), "ownCopy");
}

TEST_F(LinksTest, ReadingAndResolvingLinks)
{
    fs::create_directories(root / "real" / "pkg");
    fs::create_directory_symlink("real", root / "rel");
    link(root / "abs", root / "real");
    // A relative target comes back joined to the link's parent.
    EXPECT_EQ(*read_link_target(root / "rel"), root / "real");
    EXPECT_EQ(*read_link_target(root / "abs"), root / "real");
    auto missing = read_link_target(root / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Reading " + (root / "missing").string() + ": No such file or directory");

    // A link in a parent yields the real path with no link field; the field is set only when the
    // last part is itself a link, as in the next check.
    EXPECT_EQ(*resolve_folder(root / "rel" / "pkg"), (TargetFolder{root / "real" / "pkg", std::nullopt, true}));
    EXPECT_EQ(*resolve_folder(root / "abs"), (TargetFolder{root / "real", root / "abs", true}));
    // A missing last part keeps the path as given, unresolved, with exists false.
    EXPECT_EQ(*resolve_folder(root / "rel" / "new"), (TargetFolder{root / "rel" / "new", std::nullopt, false}));
    tmp.write("file");
    auto file = resolve_folder(root / "file");
    ASSERT_FALSE(file);
    // A file at the path is an error telling the user to move or rename it.
    EXPECT_EQ(file.error().message(), (root / "file").string() +
              " is a file, not a folder. Move or rename it so Velko can be installed there");
}

TEST_F(LinksTest, RemoveLinkRemovesOnlyLinks)
{
    tmp.write("real/f");
    link(root / "dir-link", root / "real");
    fs::create_symlink(root / "real" / "f", root / "file-link");
    link(root / "dangling", root / "gone");
    // Links to a folder, to a file and to nothing are all removed, and their targets stay.
    for (const char* name : {"dir-link", "file-link", "dangling"}) {
        ASSERT_TRUE(remove_link(root / name)) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / name))) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "real" / "f"));
    // A real folder and a missing path are refused alike, and the folder's file is untouched.
    for (const char* name : {"real", "missing"}) {
        auto refused = remove_link(root / name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().lines(), std::vector<std::string>{(root / name).string() + " is not a link"});
    }
    EXPECT_TRUE(fs::is_regular_file(root / "real" / "f"));
}

TEST_F(LinksTest, HasInstallStateMeansAnyContent)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool expected;
    };
    // Any content outside the staging folder counts, including another installer's marker.
    const Case cases[] = {
        {"state file", {"velko-install-state.json"}, true},
        {"another installer's files", {"install.json"}, true},
        {"staging only", {".velko-staging/u/f"}, false},
    };
    for (const Case& c : cases) {
        velko::testing::TempFolder folder{"velko-content"};
        for (const char* f : c.files) folder.write(f);
        EXPECT_EQ(has_install_state(folder.path()), c.expected) << c.name;
    }
    // Missing and empty folders both have no install state.
    EXPECT_FALSE(has_install_state(root / "missing"));
    EXPECT_FALSE(has_install_state(c24)); // empty
}

// A Steam installation of MSFS 2020 whose Community folder holds the Base Models.
TEST_F(LinksTest, LocationEntriesForCandidateFolders)
{
    const fs::path community = root / "Steam" / "Community";
    // The config names a packages folder under root, so detection finds one installation whose
    // Community folder is community.
    tmp.write("Roaming/Microsoft Flight Simulator/UserCfg.opt", "InstalledPackagesPath \"" + (root / "Steam").string() + "\"\n");
    tmp.write("Steam/Community/velko-traffic-base/a");
    // The injector's package is a link to nothing.
    fs::create_directory_symlink(root / "gone", community / "velko-traffic-injector");
    env.app_data = root / "Roaming";

    const auto installs = install::find_sim_installs(Sim::msfs2020, env);
    ASSERT_EQ(installs.size(), 1u);
    // An edition is known only for the package folder inside the detected installation, and only
    // for the sim it belongs to.
    EXPECT_EQ(install_edition_for(Sim::msfs2020, kBase, community / kBase, env), "Steam");
    EXPECT_EQ(install_edition_for(Sim::msfs2020, kBase, c20 / kBase, env), std::nullopt);
    EXPECT_EQ(install_edition_for(Sim::msfs2024, kBase, community / kBase, env), std::nullopt);

    const auto choices = location_choices(installs, Sim::msfs2020, env);
    ASSERT_EQ(choices.size(), 1u);
    const std::string gone_error = (community / "velko-traffic-injector").string() + " is a link to " +
                                   (root / "gone").string() + ", which doesn't exist. Reconnect the drive or remove the link.";
    // The entry lists both add-ons in a fixed order; the dangling link gives a null path and an
    // error in place of an edition.
    EXPECT_EQ(to_json(choices[0]).dump(),
              nlohmann::ordered_json({{"community", community.string()},
                                      {"addons",
                                       {{{"name", "Base Models"}, {"packagePath", (community / kBase).string()}, {"exists", true},
                                         {"isLink", false}, {"edition", "Steam"}, {"error", nullptr}},
                                        {{"name", "Zudodov Adaduzoz"}, {"packagePath", nullptr}, {"exists", false},
                                         {"isLink", false}, {"edition", nullptr}, {"error", gone_error}}}}})
                  .dump());

    // A folder of the user's own: linked Base Models resolve to their target, missing ones stay as joined.
    link(c24 / kBase, community / kBase);
    // For a folder of the user's own, a linked package resolves to its target and takes that
    // target's edition; a missing one is joined to the folder, with exists false.
    const auto addons = location_addons(c24, Sim::msfs2020, env);
    ASSERT_EQ(addons.size(), 2u);
    EXPECT_EQ(addons[0], (LocationAddon{"Base Models", (community / kBase).string(), true, true, "Steam", std::nullopt}));
    EXPECT_EQ(addons[1], (LocationAddon{"Zudodov Adaduzoz", (c24 / "velko-traffic-injector").string(), false, false, std::nullopt, std::nullopt}));
    // A cross entry serialises as other, linked and target, in that order.
    EXPECT_EQ(to_json(CrossSim{"MSFS 2024", false, "x"}).dump(), R"({"other":"MSFS 2024","linked":false,"target":"x"})");
}

} // namespace
