#include "velko/install/discovery.hpp"

#include "velko/platform/links.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace velko::install;

namespace {

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "velko-discovery-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        env = {dir / "Local", dir / "Roaming"};
    }
    void TearDown() override { fs::remove_all(dir); }

    static void write(const fs::path& file, std::string_view text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string folder(std::string_view name) const
    {
        fs::create_directories(dir / name);
        return (dir / name).string();
    }
    fs::path store_cfg(std::string_view package) const
    {
        return *env.local_app_data / "Packages" / package / "LocalCache" / "UserCfg.opt";
    }

    fs::path dir;
    EnvFolders env;
};

struct CfgCase {
    const char* name;
    std::string text; // "<dir>" stands for the fixture folder
    std::optional<std::string> folder;
};

TEST_F(DiscoveryTest, ReadsTheFirstPackagesPathWithAValue)
{
    const std::string existing = folder("Packages");
    fs::create_directories(existing + "/Community");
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
        const fs::path file = dir / "UserCfg.opt";
        write(file, c.text);
        auto found = read_installed_packages_path(Sim::msfs2020, Edition::steam, file);
        ASSERT_EQ(found.has_value(), c.folder.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->community, fs::path(*c.folder) / "Community") << c.name;
        EXPECT_EQ(found->communityExists, *c.folder == existing) << c.name;
        EXPECT_EQ(found->client, std::nullopt);
        EXPECT_EQ(found->sim, Sim::msfs2020);
        EXPECT_EQ(found->edition, Edition::steam);
    }
    EXPECT_FALSE(read_installed_packages_path(Sim::msfs2020, Edition::steam, dir / "missing.opt"));
    EXPECT_FALSE(read_installed_packages_path(Sim::msfs2020, Edition::steam, dir));
}

TEST_F(DiscoveryTest, FindsStoreThenSteamOfTheAskedSimulatorOnly)
{
    const std::string shared = folder("Shared");
    write(store_cfg("Microsoft.Limitless_8wekyb3d8bbwe"), "InstalledPackagesPath " + shared + "\n");
    write(*env.app_data / "Microsoft Flight Simulator 2024" / "UserCfg.opt",
          "InstalledPackagesPath \"" + shared + "\"\r\n");
    write(*env.app_data / "Microsoft Flight Simulator" / "UserCfg.opt", "InstalledPackagesPath /fs20\n");

    const fs::path community = fs::path(shared) / "Community";
    EXPECT_EQ(find_sim_installs(Sim::msfs2024, env),
              (std::vector<SimInstall>{{community, std::nullopt, false, Sim::msfs2024, Edition::store},
                                       {community, std::nullopt, false, Sim::msfs2024, Edition::steam}}));
    EXPECT_EQ(find_sim_installs(Sim::msfs2020, env),
              (std::vector<SimInstall>{{"/fs20/Community", std::nullopt, false, Sim::msfs2020, Edition::steam}}));

    // Without LOCALAPPDATA the Store edition is gone and Steam is still found.
    EXPECT_EQ(find_sim_installs(Sim::msfs2024, {std::nullopt, env.app_data}).size(), 1u);
    EXPECT_EQ(find_sim_installs(Sim::msfs2024, {env.local_app_data, std::nullopt}).size(), 1u);
    EXPECT_TRUE(find_sim_installs(Sim::msfs2024, {}).empty());
}

TEST_F(DiscoveryTest, EnvFoldersComeFromTheLookup)
{
    std::map<std::string, std::string> vars = {{"LOCALAPPDATA", "/l"}, {"APPDATA", ""}};
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    EnvFolders got = env_folders(lookup);
    EXPECT_EQ(got.local_app_data, fs::path("/l"));
    EXPECT_EQ(got.app_data, std::nullopt);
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
    const std::string bare = folder("XP12");
    // The same folder under a name differing only in case is another root.
    ASSERT_TRUE(velko::platform::create_dir_link(dir / "xp12", bare));
    const std::string bare_lower = (dir / "xp12").string();

    write(*env.local_app_data / "x-plane_install_12.txt",
          "  " + plain + "/\r\n\r\n" + dir.string() + "/missing\n" + steam + "\n" + plain +
              "/\\\\ \n" + dir.string() + "//./X-Plane 12\n" + bare + "\n" + bare_lower);

    const std::string lt = "/Resources/plugins/LiveTraffic/Resources/CSL";
    const std::string xp = "/Resources/plugins/xPilot/Resources/CSL";
    EXPECT_EQ(find_sim_installs(Sim::xplane12, env),
              (std::vector<SimInstall>{
                  {plain + lt, "LiveTraffic", false, Sim::xplane12, Edition::standalone},
                  {steam + lt, "LiveTraffic", false, Sim::xplane12, Edition::steam},
                  {steam + xp, "xPilot", true, Sim::xplane12, Edition::steam},
                  {bare + lt, "LiveTraffic", false, Sim::xplane12, Edition::standalone},
                  {bare_lower + lt, "LiveTraffic", false, Sim::xplane12, Edition::standalone},
              }));
    EXPECT_TRUE(find_sim_installs(Sim::xplane12, {std::nullopt, env.app_data}).empty());
}

TEST(PathEquality, ComparesAsWindowsDoes)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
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
    EXPECT_FALSE(contains_same_path({}, "/a"));
}

TEST(SimNames, KeysRoundTrip)
{
    for (Sim sim : kAllSims) EXPECT_EQ(sim_from_key(sim_key(sim)), sim);
    EXPECT_EQ(sim_from_key("MSFS2024"), std::nullopt);
    EXPECT_EQ(sim_short_name(Sim::msfs2020), "MSFS 2020");
    EXPECT_EQ(sim_name(Sim::msfs2024), "Microsoft Flight Simulator 2024");
    EXPECT_EQ(edition_name(Edition::standalone), "Standalone");
}

} // namespace
