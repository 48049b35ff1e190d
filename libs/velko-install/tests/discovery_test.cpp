/*
 * Tests finding simulator installs: reading the packages path from a UserCfg.opt, finding the
 * Store and Steam editions of the Microsoft simulators under the two app-data folders, and finding
 * X-Plane roots listed in a text file along with each traffic client's CSL folder under them.
 * EnvFolders is passed in rather than read from the process, so every test points it below the
 * fixture's temporary root and writes the files it should see. shown flattens each result to one
 * line of text, so whole lists compare in one expectation and show readably when they differ. The
 * path-equality and name helpers are checked on their own.
 */
#include "velko/install/discovery.hpp"

#include "velko/platform/links.hpp"

#include "package_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace velko::install;

namespace {

// Installs as text, the Community folder exactly as found: the front end shows it unchanged.
std::vector<std::string> shown(const std::vector<SimInstall>& installs)
{
    // One line per install: the Community folder's native text, the client or "-", the exists
    // flag, then the sim and edition keys.
    std::vector<std::string> out;
    for (const auto& i : installs) {
        out.push_back(fmt::format("{} {} {} {} {}", i.community.native(), i.client.value_or("-"),
                                  i.communityExists, sim_key(i.sim), edition_key(i.edition)));
    }
    return out;
}

class DiscoveryTest : public PackageFolderTest {
protected:
    std::string folder(std::string_view name) const
    {
        // The folder is really made, so communityExists can turn true; the string form makes
        // appending to it easy.
        fs::create_directories(root / name);
        return (root / name).string();
    }

    void SetUp() override
    {
        PackageFolderTest::SetUp();
        // Both app-data folders lie under root, so discovery reads only what each test writes.
        env = {root / "Local", root / "Roaming"};
    }

    EnvFolders env;
};

// folder is the path the file should yield, or nullopt when nothing should be found.
struct CfgCase {
    const char* name;
    std::string text;
    std::optional<std::string> folder;
};

TEST_F(DiscoveryTest, ReadsTheFirstPackagesPathWithAValue)
{
    const std::string existing = folder("Packages");
    fs::create_directories(existing + "/Community");
    // Rules shown here: the key must start its line after blanks, Unicode ones included; a single
    // space must follow it, not a tab; letter case counts; the value is trimmed and its outer
    // quotes removed, inner ones kept; an empty value passes on to the next matching line; text
    // that isn't UTF-8 yields nothing.
    const std::vector<CfgCase> cases = {
        {"quoted with leading blanks, CRLF",
         "Version 1\r\n  InstalledPackagesPath \"" + existing + "\"\r\nOther 1\r\n", existing},
        {"empty quotes passed over",
         "InstalledPackagesPath \"\"\nInstalledPackagesPath  /b/c  \n", "/b/c"},
        {"unicode blanks and inner quotes", "\u00a0\tInstalledPackagesPath \"/a \"x\" b\"\u3000", "/a \"x\" b"},
        {"last line without newline", "A\nInstalledPackagesPath /d", "/d"},
        {"key alone", "InstalledPackagesPath\nInstalledPackagesPath\n", std::nullopt},
        {"tab instead of space", "InstalledPackagesPath\t/x\n", std::nullopt},
        {"other letter case", "installedPackagesPath /x\n", std::nullopt},
        {"key inside a line", "# InstalledPackagesPath /x\n", std::nullopt},
        {"only blanks after the key", "InstalledPackagesPath    \r\n", std::nullopt},
        {"not UTF-8", "InstalledPackagesPath /x\xff\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The same file is overwritten for each case.
        const fs::path file = write("UserCfg.opt", c.text);
        auto found = read_installed_packages_path(Sim::msfs2020, Edition::steam, file);
        ASSERT_EQ(found.has_value(), c.folder.has_value()) << c.name;
        if (!found) continue;
        // Community is appended to whatever folder the file names.
        EXPECT_EQ(found->community.native(), *c.folder + "/Community") << c.name;
        // Only the first case's folder has a real Community folder below it.
        EXPECT_EQ(found->communityExists, *c.folder == existing) << c.name;
        // The Microsoft simulators carry no traffic client.
        EXPECT_EQ(found->client, std::nullopt);
        EXPECT_EQ(found->sim, Sim::msfs2020);
        EXPECT_EQ(found->edition, Edition::steam);
    }
    // A missing file and a folder in place of the file both yield nothing, with no error.
    EXPECT_FALSE(read_installed_packages_path(Sim::msfs2020, Edition::steam, root / "missing.opt"));
    EXPECT_FALSE(read_installed_packages_path(Sim::msfs2020, Edition::steam, root));
}

TEST_F(DiscoveryTest, FindsStoreThenSteamOfTheAskedSimulatorOnly)
{
    const std::string shared = folder("Shared");
    // The Store file sits under the local folder, the Steam ones under the roaming folder, one
    // folder name per simulator.
    write("Local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/UserCfg.opt",
          "InstalledPackagesPath " + shared + "\n");
    write("Roaming/Microsoft Flight Simulator 2024/UserCfg.opt",
          "InstalledPackagesPath \"" + shared + "\"\r\n");
    write("Roaming/Microsoft Flight Simulator/UserCfg.opt", "InstalledPackagesPath /fs20\n");

    const fs::path community = fs::path(shared) / "Community";
    // Store comes before Steam, and both are kept though they name the same folder;
    // Shared/Community was never made, so neither exists.
    EXPECT_EQ(shown(find_sim_installs(Sim::msfs2024, env)),
              shown({{community, std::nullopt, false, Sim::msfs2024, Edition::store},
                     {community, std::nullopt, false, Sim::msfs2024, Edition::steam}}));
    // The 2020 file names /fs20, and the 2024 files are never read for it.
    EXPECT_EQ(shown(find_sim_installs(Sim::msfs2020, env)),
              shown({{"/fs20/Community", std::nullopt, false, Sim::msfs2020, Edition::steam}}));

    // Without LOCALAPPDATA the Store edition is gone and Steam is still found.
    EXPECT_EQ(find_sim_installs(Sim::msfs2024, {std::nullopt, env.app_data}).size(), 1u);
    // With only LOCALAPPDATA, the Store edition is the one found.
    EXPECT_EQ(find_sim_installs(Sim::msfs2024, {env.local_app_data, std::nullopt}).size(), 1u);
    EXPECT_TRUE(find_sim_installs(Sim::msfs2024, {}).empty());
}

TEST_F(DiscoveryTest, EnvFoldersComeFromTheLookup)
{
    // An empty APPDATA counts as unset.
    std::map<std::string, std::string> vars = {{"LOCALAPPDATA", "/l"}, {"APPDATA", ""}};
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    EnvFolders got = env_folders(lookup);
    EXPECT_EQ(got.local_app_data, fs::path("/l"));
    EXPECT_EQ(got.app_data, std::nullopt);
    // The lookup reads vars by reference, so this new map is what the next call sees.
    vars = {{"APPDATA", "/r"}};
    got = env_folders(lookup);
    EXPECT_EQ(got.local_app_data, std::nullopt);
    EXPECT_EQ(got.app_data, fs::path("/r"));
}

TEST_F(DiscoveryTest, FindsXPlaneRootsAndTheirTrafficClients)
{
    const std::string plain = folder("X-Plane 12");
    fs::create_directories(plain + "/Resources/plugins/LiveTraffic");
    const std::string steam = folder("SteamApps/common/X-Plane 12");
    fs::create_directories(steam + "/Resources/plugins/LiveTraffic");
    fs::create_directories(steam + "/Resources/plugins/xPilot/Resources/CSL");
    // XP12 gets no plugins folder at all, yet still lists a LiveTraffic entry.
    const std::string bare = folder("XP12");
    // The same folder under a name differing only in case is another root.
    ASSERT_TRUE(velko::platform::create_dir_link(root / "xp12", bare));
    const std::string bare_lower = (root / "xp12").string();

    // The list file: blanks and CRLF are trimmed, blank lines skipped, a missing folder yields
    // nothing, and trailing slashes or backslashes, doubled separators and "." repeat the plain
    // root and are dropped; the two names of XP12 differ by case and both stay.
    write("Local/x-plane_install_12.txt",
          "  " + plain + "/\r\n\r\n" + root.string() + "/missing\n" + steam + "\\\n" + plain +
              "/\\\\ \n" + root.string() + "//./X-Plane 12\n" + bare + "\n" + bare_lower);

    const std::string lt = "/Resources/plugins/LiveTraffic/Resources/CSL";
    const std::string xp = "/Resources/plugins/xPilot/Resources/CSL";
    // A root under SteamApps/common is the Steam edition; xPilot shows only at the Steam root,
    // whose CSL folder exists.
    EXPECT_EQ(shown(find_sim_installs(Sim::xplane12, env)),
              shown({
                  {plain + lt, "LiveTraffic", false, Sim::xplane12, Edition::standalone},
                  {steam + lt, "LiveTraffic", false, Sim::xplane12, Edition::steam},
                  {steam + xp, "xPilot", true, Sim::xplane12, Edition::steam},
                  {bare + lt, "LiveTraffic", false, Sim::xplane12, Edition::standalone},
                  {bare_lower + lt, "LiveTraffic", false, Sim::xplane12, Edition::standalone},
              }));
    // The list file is read from the local folder only, so without it nothing is found.
    EXPECT_TRUE(find_sim_installs(Sim::xplane12, {std::nullopt, env.app_data}).empty());
}

TEST(PathEquality, ComparesAsWindowsDoes)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The "/other" in front makes the search look past the first entry. Drive letters and
    // separator kinds are ignored and separators collapsed, but the rest of the letter case, "..",
    // drive-relative paths and UNC prefixes all count.
    const Case cases[] = {
        {R"(C:\X-Plane 12)", "c:/X-Plane 12/", true},
        {R"(C:\X-Plane 12\\Custom)", "C:/X-Plane 12/./Custom", true},
        {"/a//b/", "/a/b", true},
        {R"(C:\X-Plane 12)", R"(C:\x-plane 12)", false},
        {R"(C:\a)", "C:a", false},
        {R"(\\server\share)", R"(\server\share)", false},
        {"/a/../b", "/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contains_same_path({"/other", c.a}, c.b), c.same) << c.a << " vs " << c.b;
    }
    // An empty list never holds a path.
    EXPECT_FALSE(contains_same_path({}, "/a"));
}

TEST(SimNames, KeysRoundTrip)
{
    for (Sim sim : kAllSims) EXPECT_EQ(sim_from_key(sim_key(sim)), sim);
    // The spelling MSFS2024 is not accepted as a key.
    EXPECT_EQ(sim_from_key("MSFS2024"), std::nullopt);
    EXPECT_EQ(sim_short_name(Sim::msfs2020), "MSFS 2020");
    EXPECT_EQ(sim_name(Sim::msfs2024), "Microsoft Flight Simulator 2024");
    EXPECT_EQ(edition_name(Edition::standalone), "Standalone");
}

} // namespace
