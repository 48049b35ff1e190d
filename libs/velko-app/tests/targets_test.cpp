/*
 * Checks how folder texts are compared and how the install target for a simulator is resolved from
 * settings and detected installations. InstallTargetTest writes UserCfg.opt files into a temporary
 * Local and Roaming pair, so resolve_install_target finds only the installations a test adds.
 * target turns each result into a single string, a path and kind or an error message, so every
 * expectation is one comparison. The order tried is the library override, then a folder chosen in
 * Settings, then the detected installations, where the one holding the base package wins.
 */
#include "velko/app/targets.hpp"

#include "velko/app/text.hpp"

#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace velko::app;
namespace install = velko::install;
using velko::app::testing::FakeMachine;

namespace {

TEST(FolderComparison, SameFolderAndInsideByText)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
        bool inside;
    };
    // Case, slash direction, a trailing separator and the verbatim prefix make no difference to
    // sameness, but Community2 is not inside Community because whole path components are compared.
    const std::vector<Case> cases = {
        {"C:/Sims/Community/", "\\\\?\\c:\\sims\\community", true, false},
        {"C:\\Sims\\Community\\a", "C:\\Sims\\Community", false, true},
        {"C:\\Sims\\Community2", "C:\\Sims\\Community", false, false},
        {"C:/Sims/Community", "C:/Sims/Community", true, false},
        {"/srv/ÄÖ/İ/x", "/SRV/äö/i\u0307/", false, true},
        {"/srv/ÄÖ/İ", "/SRV/äö/i\u0307/", true, false},
        {"\\\\?\\C:\\a\\b", "C:\\a", false, false}, // the prefix form keeps the verbatim prefix
        {"/a/b\xff/c", "/a/b\xef\xbf\xbd", false, true},
    };
    // Sameness is checked both ways round; inside only as a within b.
    for (const auto& c : cases) {
        EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(same_folder(c.b, c.a), c.same) << c.b << " | " << c.a;
        EXPECT_EQ(is_inside_folder(c.a, c.b), c.inside) << c.a << " | " << c.b;
    }
    // Sigma lowers by position: a lone Σ becomes σ, while ΑΣ ending a word becomes ας.
    EXPECT_EQ(unicode_lower("STRASSE Σ ΑΣ"), "strasse σ ας");
}

// Uppercases ASCII byte by byte; other bytes are left alone.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

class InstallTargetTest : public ::testing::Test {
protected:
    fs::path root() const { return machine.temp.path(); }
    install::EnvFolders env() const { return {root() / "Local", root() / "Roaming"}; }

    // A detected installation whose UserCfg.opt names `packages`; its Community folder is made
    // when `community` is set.
    fs::path add_install(Sim sim, Edition edition, const std::string& packages, bool community = true)
    {
        const bool is2024 = sim == Sim::msfs2024;
        const fs::path cfg =
            edition == Edition::store
                ? install::user_cfg_path(root() / "Local",
                                         is2024 ? "Microsoft.Limitless_8wekyb3d8bbwe" : "Microsoft.FlightSimulator_8wekyb3d8bbwe")
                : root() / "Roaming" / (is2024 ? "Microsoft Flight Simulator 2024" : "Microsoft Flight Simulator") /
                      "UserCfg.opt";
        // Unlike the status fixture the path is written unquoted, and temp.write takes a path
        // relative to the temporary folder.
        machine.temp.write(fs::relative(cfg, root()), "InstalledPackagesPath " + packages + "\n");
        // Tests pass absolute package folders, so Community sits directly under them.
        const fs::path folder = fs::path(packages) / "Community";
        if (community) fs::create_directories(folder);
        return folder;
    }

    fs::path folder(std::string_view name) const
    {
        fs::create_directories(root() / name);
        return root() / name;
    }

    // Either the path as found plus the kind's name, or "error: " plus the message.
    std::string target(const Settings& settings, Sim sim) const
    {
        auto found = resolve_install_target(settings, sim, env());
        if (!found) return "error: " + found.error().message();
        return fmt::format("{} {}", found->path.native(), target_kind_name(found->kind));
    }

    FakeMachine machine;
    Settings settings = default_settings("https://content.example.test");
};

TEST_F(InstallTargetTest, ALibraryIsEveryonesTargetOrEveryonesError)
{
    const fs::path store = add_install(Sim::msfs2024, Edition::store, (root() / "store").native());
    settings.community = {{"msfs2024", store}};
    settings.library = folder("library");
    // The library wins for every simulator, even one with no installation and over a chosen
    // Community folder.
    for (Sim sim : {Sim::msfs2024, Sim::msfs2020, Sim::xplane12})
        EXPECT_EQ(target(settings, sim), settings.library->native() + " library");
    // A missing library is an error rather than a reason to fall back to the installations.
    settings.library = root() / "gone";
    for (Sim sim : {Sim::msfs2024, Sim::xplane12})
        EXPECT_EQ(target(settings, sim), "error: The override folder doesn't exist: " + settings.library->native());
}

TEST_F(InstallTargetTest, AChosenFolderTakesTheKindOfTheInstallationItNames)
{
    const fs::path chosen = folder("steam/Community");
    add_install(Sim::msfs2024, Edition::store, (root() / "store").native());
    // The Steam installation names the same folder in capitals and with backslashes.
    std::string steam = upper((root() / "steam").native());
    std::replace(steam.begin(), steam.end(), '/', '\\');
    add_install(Sim::msfs2024, Edition::steam, steam, false);

    // The trailing slash is kept in the answer: the path comes back as written, with the kind of
    // the installation it matches.
    settings.community = {{"msfs2024", chosen.native() + "/"}};
    EXPECT_EQ(target(settings, Sim::msfs2024), chosen.native() + "/ steam");
    // An existing folder that no installation names is custom.
    settings.community = {{"msfs2024", folder("own")}};
    EXPECT_EQ(target(settings, Sim::msfs2024), (root() / "own").native() + " custom");
    settings.community = {{"msfs2024", root() / "missing"}};
    EXPECT_EQ(target(settings, Sim::msfs2024),
              "error: The folder chosen for MSFS 2024 in Settings doesn't exist (" + (root() / "missing").native() + ")");
    // A relative folder would be found from the working folder of this run only.
    for (const fs::path& relative : {fs::path("."), fs::relative(root() / "own", fs::current_path())}) {
        settings.community = {{"msfs2024", relative}};
        EXPECT_EQ(target(settings, Sim::msfs2024),
                  "error: The folder chosen for MSFS 2024 in Settings doesn't exist (" + relative.native() + ")");
    }
}

TEST_F(InstallTargetTest, WithSeveralInstallationsTheOneHoldingTheBaseModelsIsChosen)
{
    const fs::path store = add_install(Sim::msfs2024, Edition::store, (root() / "store").native());
    const fs::path steam = add_install(Sim::msfs2024, Edition::steam, (root() / "steam").native());
    const std::string choose = "error: Choose the edition or installation folder for MSFS 2024 in Settings before continuing";
    // Two candidates, and neither holds the base package, so no choice is made.
    EXPECT_EQ(target(settings, Sim::msfs2024), choose);
    fs::create_directories(steam / "velko-traffic-base");
    EXPECT_EQ(target(settings, Sim::msfs2024), steam.native() + " steam");
    // The injector's folder decides nothing.
    fs::create_directories(store / "velko-traffic-injector");
    EXPECT_EQ(target(settings, Sim::msfs2024), steam.native() + " steam");
    fs::create_directories(store / "velko-traffic-base");
    // Both now hold it, so the choice is open again.
    EXPECT_EQ(target(settings, Sim::msfs2024), choose);
    // A package folder that can't be checked ends the automatic choice.
    fs::remove(store / "velko-traffic-base");
    // A dangling link can't be checked, which counts against any automatic choice.
    fs::create_directory_symlink(root() / "vanished", store / "velko-traffic-base");
    EXPECT_EQ(target(settings, Sim::msfs2024), choose);
}

TEST_F(InstallTargetTest, ASingleCandidateIsChosenUnlookedAndNoneAtAllIsNotFound)
{
    const std::string not_found =
        "error: We couldn't find MSFS 2020's Community folder. Choose it in Settings before continuing";
    EXPECT_EQ(target(settings, Sim::msfs2020), not_found);
    // An installation whose package folder doesn't exist offers no candidate.
    add_install(Sim::msfs2020, Edition::store, (root() / "gone").native(), false);
    EXPECT_EQ(target(settings, Sim::msfs2020), not_found);
    const fs::path steam = add_install(Sim::msfs2020, Edition::steam, (root() / "steam").native());
    // A lone candidate is taken without looking inside, so the dangling link changes nothing.
    fs::create_directory_symlink(root() / "vanished", steam / "velko-traffic-base");
    EXPECT_EQ(target(settings, Sim::msfs2020), steam.native() + " steam");
}

// The system reads a path only up to a NUL, so such a folder text would send every package folder
// under it to the shorter folder itself.
TEST_F(InstallTargetTest, AFolderTextWithANulNamesNoFolder)
{
    const fs::path real = folder("sims");
    // The explicit length keeps all three characters, NUL included, in the path text.
    const fs::path nul = real.native() + std::string("\0/x", 3);
    const std::string chosen_missing = "error: The folder chosen for MSFS 2024 in Settings doesn't exist (" + nul.native() + ")";
    struct Case {
        const char* name;
        std::optional<fs::path> library;
        std::map<std::string, fs::path> community;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"library", nul, {}, "error: The override folder doesn't exist: " + nul.native()},
        {"chosen folder", std::nullopt, {{"msfs2024", nul}}, chosen_missing},
    };
    for (const auto& c : cases) {
        settings.library = c.library;
        settings.community = c.community;
        EXPECT_EQ(target(settings, Sim::msfs2024), c.expected) << c.name;
    }

    // A simulator's own configuration naming such a folder offers no candidate either.
    settings = default_settings("https://content.example.test");
    const fs::path cfg = install::user_cfg_path(root() / "Local", "Microsoft.Limitless_8wekyb3d8bbwe");
    machine.temp.write(fs::relative(cfg, root()), "InstalledPackagesPath " + nul.native() + "\n");
    // The text after the NUL names a folder that really exists, yet nothing is found.
    fs::create_directories(real / "x" / "Community");
    EXPECT_EQ(target(settings, Sim::msfs2024),
              "error: We couldn't find MSFS 2024's Community folder. Choose it in Settings before continuing");
}

TEST(InstallTargetJson, PathAndKind)
{
    // The JSON holds the path and the kind's name, in that order.
    auto json = install_target_json({"/srv/Community", TargetKind::store});
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(), R"({"path":"/srv/Community","kind":"store"})");
    // A path whose bytes aren't valid UTF-8 gives an error instead of JSON.
    auto refused = install_target_json({"/srv/\xff", TargetKind::custom});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
}

} // namespace
