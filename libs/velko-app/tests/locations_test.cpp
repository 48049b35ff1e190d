/*
 * Tests how the settings page builds each simulator's location, and how chosen folders are checked
 * and saved. Each test adds simulator installations under root() on the fixture's fake machine and
 * adjusts settings. It then reads Locations through settings_locations, or saves through
 * store_settings into a Launch started from a freshly written settings.json. A location holds the
 * shared root, the package path, one connection per Community folder and the installations a user
 * may choose from. Folder checks report missing folders before badly placed ones, and a refused
 * save leaves both the file and the held settings as they were.
 */
#include "velko/app/locations.hpp"

#include "log_lines.hpp"
#include "status_fixture.hpp"

#include "velko/install/state_file.hpp"
#include "velko/platform/links.hpp"

#include <gtest/gtest.h>

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using install::display_path;
using install::testing::write_bytes;

// Name of the package folder that appears under a library or Community folder, as in library /
// kBase or steam / kBase.
const std::string kBase(kBaseModelsId);
// Tail of a placement error; tests build each full message as the offending path followed by this
// text.
const std::string kPlacement = " is inside a Community folder, or has one inside it. Choose the Community folder "
                               "itself, or a library folder outside it.";

// StatusTest fixture with helpers that re-read the fake machine's environment, so installations
// added inside a test are seen.
class LocationsTest : public testing::StatusTest {
public:
    // Refreshes env first, because add_install changes the machine after the fixture's env was
    // taken.
    Locations locations()
    {
        env = machine.env();
        return settings_locations(settings, env);
    }

    // Every SettingsApp built here shares the fixture's single file_lock, so loads and saves in
    // one test go through the same lock.
    SettingsApp app() { return {env, file_lock}; }

    // Launch as start-up leaves it, from settings.json written with `stored`.
    std::unique_ptr<Launch> started(const Settings& stored)
    {
        // Refreshed here too, since the launch and the later app() calls must see the same
        // installations.
        env = machine.env();
        nlohmann::ordered_json community = nlohmann::ordered_json::object();
        // Community folders are written as plain strings keyed by simulator, the form
        // settings.json holds.
        for (const auto& [key, folder] : stored.community) community[key] = folder.string();
        // Only source, baseChannel and community are written; the library stays unset in the file.
        write_bytes(machine.settings_file(), nlohmann::ordered_json{{"source", stored.source},
                                                                    {"baseChannel", stored.baseChannel},
                                                                    {"community", community}}
                                                 .dump());
        // The Launch holds a copy of stored, so the held settings and the file match before the
        // test saves anything.
        return std::make_unique<Launch>(Settings(stored));
    }

    // Shared by every app() call for the whole test.
    SettingsFileLock file_lock;
};

// With a developer library set, both simulators share the library as their root, even msfs2024,
// which has two Community folders.
TEST_F(LocationsTest, LibraryIsEveryRootWithChoicesAndConnections)
{
    const fs::path store = add_install(Sim::msfs2024, Edition::store, "Store2024");
    const fs::path steam = add_install(Sim::msfs2024, Edition::steam, "Steam2024");
    // The false leaves this installation without a Community folder, as the check below relies on.
    add_install(Sim::msfs2020, Edition::store, "Store2020", false);
    const fs::path library = root() / "Library";
    fs::create_directories(library);
    settings.library = library;

    // The map has one key per simulator, not per installation: three installations give two keys.
    const Locations all = locations();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.begin()->first, "msfs2020"); // the order sent
    for (const auto& [key, loc] : all) {
        SCOPED_TRACE(key);
        EXPECT_EQ(loc.root, display_path(library));
        EXPECT_EQ(loc.error, std::nullopt);
        // packagePath is built from the canonical library, while root shows the folder as it was
        // set.
        EXPECT_EQ(loc.packagePath, display_path(fs::canonical(library) / kBase));
        // False because nothing has created the package folder under the library yet.
        EXPECT_FALSE(loc.exists);
        ASSERT_EQ(loc.addons.size(), 2u);
        EXPECT_EQ(loc.addons[0].name, "Base Models");
        EXPECT_EQ(loc.addons[1].name, "Zudodov Adaduzoz");
    }
    const Location& l2024 = all.at("msfs2024");
    // One choice per msfs2024 installation, store first.
    ASSERT_EQ(l2024.choices.size(), 2u);
    EXPECT_EQ(l2024.choices[0].community, display_path(store));
    ASSERT_EQ(l2024.connections.size(), 2u);
    // The store Community folder holds no package or link yet, so it is notLinked.
    EXPECT_EQ(l2024.connections[0].status, ConnectionStatus::notLinked);
    EXPECT_EQ(l2024.connections[0].edition, "Store");
    EXPECT_EQ(l2024.connections[1].path, display_path(steam / kBase));
    // msfs2020's one installation has no Community folder: a choice, but no connection.
    EXPECT_EQ(all.at("msfs2020").choices.size(), 1u);
    EXPECT_TRUE(all.at("msfs2020").connections.empty());
}

// Both installations hold the package and none is chosen, so the location names no root and leaves
// connections and add-ons empty until a folder is chosen.
TEST_F(LocationsTest, TwoInstallationsHoldingThePackageNeedAChoice)
{
    fs::create_directories(add_install(Sim::msfs2024, Edition::store, "Store2024") / kBase);
    fs::create_directories(add_install(Sim::msfs2024, Edition::steam, "Steam2024") / kBase);
    const Location loc = locations().at("msfs2024");
    EXPECT_EQ(loc.error, "Choose the edition or installation folder for MSFS 2024 in Settings before continuing");
    EXPECT_EQ(loc.root, std::nullopt);
    EXPECT_EQ(loc.choices.size(), 2u);
    EXPECT_TRUE(loc.connections.empty());
    EXPECT_TRUE(loc.addons.empty());
}

// Choosing the store Community folder makes its package the selected one; the steam package is a
// directory link to it.
TEST_F(LocationsTest, ConnectionsOfTheChosenFolder)
{
    const fs::path store = add_install(Sim::msfs2024, Edition::store, "Store2024");
    const fs::path steam = add_install(Sim::msfs2024, Edition::steam, "Steam2024");
    const fs::path third = root() / "Third";
    fs::create_directories(store / kBase);
    fs::create_directories(third);
    // A state file inside the package is what makes hasContent true here.
    write_bytes(store / kBase / std::string(install::kStateFileName), "{}");
    // The steam package path becomes a link pointing at the store package.
    ASSERT_TRUE(platform::create_dir_link(steam / kBase, store / kBase));
    settings.community["msfs2024"] = store;

    Location loc = locations().at("msfs2024");
    EXPECT_TRUE(loc.exists);
    EXPECT_TRUE(loc.hasContent);
    EXPECT_FALSE(loc.isLink);
    EXPECT_EQ(loc.edition, "Store");
    ASSERT_EQ(loc.connections.size(), 2u);
    // The selected package is the real folder, so it has no link target.
    EXPECT_EQ(loc.connections[0].status, ConnectionStatus::selected);
    EXPECT_EQ(loc.connections[0].target, std::nullopt);
    EXPECT_EQ(loc.connections[1].status, ConnectionStatus::linked);
    EXPECT_EQ(loc.connections[1].target, display_path(store / kBase));

    struct Case {
        fs::path link_to;
        ConnectionStatus status;
    };
    // Pointing the steam link at an existing folder elsewhere gives elsewhere; pointing it at a
    // missing path gives broken; in both, target still shows where the link points.
    for (const Case& c : {Case{third, ConnectionStatus::elsewhere}, Case{root() / "gone", ConnectionStatus::broken}}) {
        // Drops the previous link so each case starts with one link at the same path.
        fs::remove(steam / kBase);
        ASSERT_TRUE(platform::create_dir_link(steam / kBase, c.link_to));
        loc = locations().at("msfs2024");
        // Comparing the words makes a failure print status names rather than enum values.
        EXPECT_EQ(connection_status_word(loc.connections[1].status), connection_status_word(c.status));
        EXPECT_EQ(loc.connections[1].target, display_path(c.link_to));
    }

    // loc comes from the last loop case, the broken link; only the key order is checked here.
    const auto json = to_json(loc);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "packagePath", "exists", "hasContent", "isLink", "edition",
                                              "connections", "error", "validationError", "addons", "choices"}));
    // Absent target and error serialize as null, not as missing keys.
    EXPECT_EQ(to_json(loc.connections[0]).dump(),
              R"({"path":")" + display_path(store / kBase) + R"(","community":")" + display_path(store) +
                  R"(","edition":"Store","status":"selected","target":null,"error":null})");
}

// Table of chosen folders against the expected error for each simulator key.
TEST_F(LocationsTest, FolderChecksTable)
{
    const fs::path community = add_install(Sim::msfs2024, Edition::store, "Sims") ;
    fs::create_directories(community / "Traffic");
    fs::create_directories(root() / "Mine");
    // An existing folder path followed by a NUL and more text; it must be reported as missing, not
    // cut short at the NUL into the existing folder.
    const std::string with_nul = (root() / "Mine").string() + std::string(1, '\0') + "x";
    // Relative to this run's working folder; the table expects it to be reported as missing.
    const fs::path mine_relative = fs::relative(root() / "Mine", fs::current_path());
    struct Case {
        std::string name;
        std::map<std::string, fs::path> chosen;
        std::map<std::string, std::string> errors;
    };
    // Known keys appear in messages by display name, an unknown key by the key itself; a missing
    // folder inside a Community folder gets only the existence message.
    const std::vector<Case> cases = {
        {"the Community folder itself", {{"msfs2024", community}}, {}},
        {"the same folder written differently", {{"msfs2024", community.string() + "/"}}, {}},
        {"a folder of its own", {{"msfs2020", root() / "Mine"}}, {}},
        {"inside a Community folder",
         {{"msfs2024", community / "Traffic"}},
         {{"msfs2024", (community / "Traffic").string() + kPlacement}}},
        {"holding a Community folder", {{"msfs2020", root()}}, {{"msfs2020", root().string() + kPlacement}}},
        {"missing and inside: only the first message",
         {{"msfs2024", community / "Nothing"}},
         {{"msfs2024", "The folder chosen for MSFS 2024 doesn't exist: " + (community / "Nothing").string()}}},
        {"an unknown key names itself",
         {{"xplane12", root() / "nowhere"}},
         {{"xplane12", "The folder chosen for xplane12 doesn't exist: " + (root() / "nowhere").string()}}},
        {"a NUL after an existing folder names no folder",
         {{"msfs2020", with_nul}},
         {{"msfs2020", "The folder chosen for MSFS 2020 doesn't exist: " + with_nul}}},
        // Relative folders exist only from the working folder of this run.
        {"the working folder", {{"msfs2020", "."}}, {{"msfs2020", "The folder chosen for MSFS 2020 doesn't exist: ."}}},
        {"a folder of its own, relative",
         {{"msfs2020", mine_relative}},
         {{"msfs2020", "The folder chosen for MSFS 2020 doesn't exist: " + mine_relative.native()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole map, so no choice carries over from an earlier case.
        settings.community = c.chosen;
        const FolderCheck check = check_folders(settings, env_folders(machine.env()));
        EXPECT_EQ(check.errors, c.errors);
        // With a single error, first is that error's message; with none it is nullopt.
        EXPECT_EQ(check.first, c.errors.empty() ? std::nullopt : std::optional(c.errors.begin()->second));
    }

    // Existence messages come before placement messages.
    settings.community = {{"msfs2020", community / "Traffic"}, {"msfs2024", root() / "nowhere"}};
    // msfs2020 has a placement error and msfs2024 a missing folder; first takes the missing-folder
    // message, although msfs2020 sorts first in the map.
    const FolderCheck both = check_folders(settings, env_folders(machine.env()));
    EXPECT_EQ(both.errors.size(), 2u);
    EXPECT_EQ(both.first, "The folder chosen for MSFS 2024 doesn't exist: " + (root() / "nowhere").string());
    // The placement problem also reaches the settings page as that simulator's validationError.
    EXPECT_EQ(locations().at("msfs2020").validationError, (community / "Traffic").string() + kPlacement);
}

// store_settings takes only the folder fields from the page and logs each folder change.
TEST_F(LocationsTest, StoreSavesOnlyTheFoldersAndLogsTheChanges)
{
    const fs::path c2024 = add_install(Sim::msfs2024, Edition::store, "S2024");
    const fs::path c2020 = add_install(Sim::msfs2020, Edition::store, "S2020");
    // The starting settings: channel beta and a Community folder chosen for msfs2020 only.
    Settings stored = settings;
    stored.baseChannel = "beta";
    stored.community = {{"msfs2020", c2020}};
    auto launch = started(stored);
    // Captures what the settings log target writes from here on.
    testing::LogLines log(kSettingsTarget);

    // The page's other fields are dropped.
    Settings page = stored;
    page.source = "https://elsewhere.example";
    page.baseChannel = "gamma";
    // Source and channel differ on the page, yet the save succeeds and logs no folder change,
    // because those fields are not taken.
    ASSERT_TRUE(store_settings(*launch, app(), page));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"info Settings saved, no folder changes"}));

    // The new map drops msfs2020, which is logged as changed to automatic, and adds msfs2024,
    // logged exactly as written, trailing slash included.
    page.community = {{"msfs2024", c2024.string() + "/"}};
    ASSERT_TRUE(store_settings(*launch, app(), page));
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "info Community folder for msfs2020 changed from " + c2020.string() + " to automatic",
                              "info Community folder for msfs2024 changed from automatic to " + c2024.string() + "/",
                          }));
    // Only the logging compares by components: a repeated separator is no change.
    page.community = {{"msfs2024", c2024.parent_path().string() + "//Community/"}};
    // Same msfs2024 folder by components as before, so only the library change is logged; the new
    // spelling is still what gets stored.
    page.library = root();
    const Status saved = store_settings(*launch, app(), page);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"info Developer library folder changed from automatic to " +
                                                    root().string()}));

    // The held settings keep source and channel from the start and take library and community from
    // the last page.
    const auto held = current_settings(*launch);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->source, stored.source);
    EXPECT_EQ(held->baseChannel, "beta");
    EXPECT_EQ(held->library, root());
    EXPECT_EQ(held->community, page.community);
    // Loading the file again gives the same settings as those held in memory.
    const auto reread = load_settings(app());
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, *held);
}

TEST_F(LocationsTest, StoreRefusesAndWritesNothing)
{
    const fs::path c2024 = add_install(Sim::msfs2024, Edition::store, "S2024");
    fs::create_directories(c2024 / "Traffic");
    auto launch = started(settings);
    // Snapshot of the file, used after the refused saves to show it was never rewritten.
    const std::string before = install::testing::read_text(machine.settings_file());
    struct Case {
        std::map<std::string, fs::path> chosen;
        std::string error;
    };
    // A badly placed folder, an unknown key with a missing folder, and a path ending in a NUL.
    const std::vector<Case> cases = {
        {{{"msfs2024", c2024 / "Traffic"}}, (c2024 / "Traffic").string() + kPlacement},
        {{{"xplane12", root() / "nowhere"}},
         "The folder chosen for xplane12 doesn't exist: " + (root() / "nowhere").string()},
        {{{"msfs2024", c2024.string() + std::string(1, '\0')}},
         "The folder chosen for MSFS 2024 doesn't exist: " + c2024.string() + std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        // Each case starts from the fixture's settings, so only the chosen folders differ.
        Settings page = settings;
        page.community = c.chosen;
        const Status saved = store_settings(*launch, app(), page);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), c.error);
    }
    // The file is byte for byte unchanged after all three refusals.
    EXPECT_EQ(install::testing::read_text(machine.settings_file()), before);
    EXPECT_TRUE(current_settings(*launch)->community.empty());

    // A launch whose settings failed to load: saving returns that load error unchanged.
    Launch failed(Result<Settings>(Error("Unable to load settings")));
    const Status refused = store_settings(failed, app(), settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Unable to load settings");
}

} // namespace
} // namespace velko::app

namespace velko::app {
namespace {

// Settings view JSON: fixed key order, and a path that isn't valid UTF-8 still serializes.
TEST(SettingsViewJson, KeysInOrderAndTextsThatArentUtf8Replaced)
{
    SettingsView view;
    // As the expected text shows, the default settings serialize with empty strings, and the given
    // source appears under defaultSource.
    view.saved = default_settings("https://d.example");
    view.activeOverrides = {"--base-channel beta"};
    view.defaultSource = "https://d.example";
    Location broken;
    broken.error = "The override folder doesn't exist: /x\xff";
    // msfs2024 is listed first here, yet the serialized locations begin with msfs2020.
    view.locations = {{"msfs2024", broken}, {"msfs2020", Location{}}};
    const auto text = serialize_settings_view(view);
    ASSERT_TRUE(text) << text.error().message();
    // Only the start of the text is compared, up to the first location's root.
    EXPECT_TRUE(text->starts_with(
        R"({"saved":{"source":"","baseChannel":"","injectorChannel":"","appChannel":"","library":"","community":{}},)"
        R"("activeOverrides":["--base-channel beta"],"launchWarnings":[],"defaultSource":"https://d.example",)"
        R"("defaultChannel":"stable","locations":{"msfs2020":{"root":null,)"))
        << *text;
    // The byte that isn't UTF-8 is replaced instead of failing the serialization, unlike
    // serialize_overview further on.
    EXPECT_NE(serialize_locations(view.locations).find("/x\xef\xbf\xbd\""), std::string::npos);
}

} // namespace
} // namespace velko::app
