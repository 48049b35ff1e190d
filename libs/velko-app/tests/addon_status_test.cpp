/*
 * Checks the overview the app builds for a simulator's add-ons, mostly the status and figures it
 * gives the Base Models add-on and the injector. The fixture's publisher makes and publishes
 * releases and installs them into a package folder, and add_install creates a simulator
 * installation whose Community folder becomes the target. Each test shapes the disk, the settings
 * or a local server, then calls overview for one simulator and reads one add-on's entry. The byte
 * figures it checks follow from the lengths of the files in base_units.
 */
#include "velko/app/addon_status.hpp"

#include "status_fixture.hpp"

#include "velko/install/state_file.hpp"
#include "velko/platform/links.hpp"

#include <gtest/gtest.h>

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using manifest::UnitKind;
using testing::UnitSpec;
using install::testing::write_bytes;

// std::string copies of the ids, for building folder paths and passing where a std::string is
// taken.
const std::string kBase(kBaseModelsId);
const std::string kInjector(kInjectorId);

// A small Base Models release: a common unit, two models each with a base and a livery, and an
// optional set of one more livery.
std::vector<UnitSpec> base_units(const std::string& livery_text = "dlh-v1")
{
    // File lengths are 6, 10, 6, 11 and 10 bytes in this order, and the tests' byte figures are
    // sums of these. The A320 livery's text and its last field change together, so a release made
    // with dlh-v2 differs from the default only in that unit. The B738 livery is the one unit in
    // the set named extra.
    return {
        {"common", {{"common/a.txt", "common"}}, UnitKind::common, std::nullopt, std::nullopt},
        {"a320-base", {{"SimObjects/A320/model.bin", "a320 model"}}, UnitKind::base, "A320", std::nullopt},
        {"a320-dlh", {{"SimObjects/A320/dlh.dds", livery_text}}, UnitKind::livery, "A320", std::nullopt,
         livery_text == "dlh-v1" ? "v1" : "v2"},
        {"b738-base", {{"SimObjects/B738/model.bin", "b738 model!"}}, UnitKind::base, "B738", std::nullopt},
        {"b738-ryr", {{"SimObjects/B738/ryr.dds", "ryr livery"}}, UnitKind::livery, "B738", "extra"},
    };
}

class AddonStatusTest : public testing::StatusTest {
public:
    // Every test starts with one store installation of the 2024 simulator, and its Community
    // folder is the target.
    void SetUp() override { community = add_install(Sim::msfs2024, Edition::store, "Store2024"); }

    // An add-on's package is the folder named after its id inside that Community folder.
    fs::path package(const std::string& addon = kBase) const { return community / addon; }

    // Returns the release so tests can install it or read its blob sizes.
    manifest::Release publish_base(const std::string& version = "1.0.0", const std::string& channel = "stable",
                                   const std::string& livery_text = "dlh-v1")
    {
        auto release = publisher.release(kBase, version, base_units(livery_text));
        publisher.publish(release, channel);
        return release;
    }

    fs::path community;
};

// Every status but the starting one, reached from files on disk and a content source.
TEST_F(AddonStatusTest, EachStatusFromDiskAndSource)
{
    // Cases share one fixture, so the loop below rebuilds the disk and settings before each
    // arrange.
    struct Case {
        std::string name;
        std::function<void(AddonStatusTest&)> arrange;
        AddonStatus expected;
    };
    // Each case changes one thing from the clean state and expects the Base Models add-on to reach
    // the given status.
    const std::vector<Case> cases = {
        {"no Community folder anywhere",
         [](AddonStatusTest& t) { fs::remove_all(t.community); },
         AddonStatus::locationRequired},
        {"package folder is a file",
         [](AddonStatusTest& t) { write_bytes(t.package(), "file"); },
         AddonStatus::locationRequired},
        {"channel never published", [](AddonStatusTest&) {}, AddonStatus::unavailable},
        {"server unreachable",
         [](AddonStatusTest& t) {
             t.publish_base();
             // No server is expected on port 1 of the loopback address, so the check can't connect
             // and the add-on is offline rather than unavailable.
             t.settings.source = "http://127.0.0.1:1";
         },
         AddonStatus::offline},
        {"published, nothing installed", [](AddonStatusTest& t) { t.publish_base(); }, AddonStatus::notInstalled},
        {"files without an install record",
         [](AddonStatusTest& t) {
             t.publish_base();
             // The file matches the release's content, but with no install record it isn't counted
             // as installed.
             write_bytes(t.package() / "common/a.txt", "common");
         },
         AddonStatus::unmanaged},
        {"a recorded file resized",
         [](AddonStatusTest& t) {
             t.publisher.install(t.publish_base(), t.package());
             // Text longer than the recorded dlh-v1 changes the file's size.
             write_bytes(t.package() / "SimObjects/A320/dlh.dds", "longer than before");
         },
         AddonStatus::needsRepair},
        {"installed as published",
         [](AddonStatusTest& t) { t.publisher.install(t.publish_base(), t.package()); },
         AddonStatus::upToDate},
        {"a newer release changes a livery",
         [](AddonStatusTest& t) {
             t.publisher.install(t.publish_base(), t.package());
             // The newer release differs from the installed one only in the A320 livery unit.
             t.publish_base("1.1.0", "stable", "dlh-v2");
         },
         AddonStatus::updateAvailable},
        {"linked to the other simulator's files",
         [](AddonStatusTest& t) {
             // msfs2024 is asked for; its package folder is a link to the msfs2020 copy.
             const fs::path other = t.add_install(Sim::msfs2020, Edition::store, "Store2020") / kBase;
             // The release is installed only in the 2020 copy; the 2024 package folder is a
             // directory link to it.
             t.publisher.install(t.publish_base(), other);
             ASSERT_TRUE(platform::create_dir_link(t.package(), other));
         },
         AddonStatus::shared},
    };
    // Both installations and everything published are removed, so no case sees files left by the
    // one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "Store2024");
        fs::remove_all(root() / "Store2020");
        fs::remove_all(publisher.root());
        // Settings return to defaults pointing at the publisher's source, which also undoes the
        // offline case's source change.
        settings = default_settings(publisher.source());
        community = add_install(Sim::msfs2024, Edition::store, "Store2024");
        c.arrange(*this);
        const Overview o = overview(Sim::msfs2024);
        EXPECT_EQ(addon_status_word(base(o).status), addon_status_word(c.expected));
    }
}

// With no Community folder, the resolver's not-found message reaches every add-on and nothing that
// needs a folder is filled in.
TEST_F(AddonStatusTest, UnresolvedTargetGivesLocationRequiredWithTheMessageAndNothingElse)
{
    fs::remove_all(community);
    const Overview o = overview(Sim::msfs2024);
    for (const AddonOverview& a : o.addons) {
        EXPECT_EQ(a.status, AddonStatus::locationRequired);
        // This is the message resolve_install_target gives when no candidate Community folder
        // exists.
        EXPECT_EQ(a.error, "We couldn't find MSFS 2024's Community folder. Choose it in Settings before continuing");
        EXPECT_EQ(a.location, std::nullopt);
        EXPECT_EQ(a.crossSim, std::nullopt);
    }
    EXPECT_EQ(o.installTarget, std::nullopt);
    EXPECT_EQ(o.installRoot, std::nullopt);
    // Free space can't be measured without a target folder.
    EXPECT_EQ(o.preflight.freeBytes, std::nullopt);
}

TEST_F(AddonStatusTest, FiguresOfAnUpToDateInstallWithAnOptionalSet)
{
    const auto release = publish_base();
    manifest::Selection selection;
    // Selecting the extra set installs the B738 livery too.
    selection.sets = {"extra"};
    publisher.install(release, package(), selection);
    const AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::upToDate);
    EXPECT_EQ(a.installedVersion, "1.0.0");
    EXPECT_EQ(a.latestVersion, "1.0.0");
    EXPECT_EQ(a.installedChannel, "stable");
    EXPECT_EQ(a.configuredChannel, std::nullopt);
    EXPECT_EQ(a.downloadBytes, 0u);
    EXPECT_EQ(a.installBytes, 0u);
    EXPECT_EQ(a.spaceNeeded, 0u);
    // All five units come to 43 bytes, because the optional set is installed.
    const uint64_t all = 6 + 10 + 6 + 11 + 10;
    EXPECT_EQ(a.sizeAfter, all);
    EXPECT_EQ(a.installedBytes, all);
    EXPECT_EQ(a.modelsInstalled, 2u);
    EXPECT_EQ(a.modelsTotal, 2u);
    // Both liveries count: the A320 one and the extra set's B738 one.
    EXPECT_EQ(a.liveriesInstalled, 2u);
    EXPECT_EQ(a.liveriesTotal, 2u);
    // The location is the canonical package folder in display form.
    EXPECT_EQ(a.location, install::display_path(fs::canonical(package())));
    EXPECT_TRUE(a.locationExists);
    EXPECT_EQ(a.locationEdition, "Store");
    ASSERT_EQ(a.optionalSets.size(), 1u);
    EXPECT_EQ(a.optionalSets[0], (OptionalSet{"extra", 1, 0, 0, 10, true}));
    EXPECT_EQ(a.error, std::nullopt);
}

TEST_F(AddonStatusTest, ResizedFileCountsItsUnitAsDamagedAndItsBlobAsDownload)
{
    const auto release = publish_base();
    publisher.install(release, package());
    // The 18-byte text replaces the 6-byte dlh-v1 in unit 2, the A320 livery.
    write_bytes(package() / "SimObjects/A320/dlh.dds", "longer than before");
    const AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::needsRepair);
    EXPECT_EQ(a.damagedUnits, 1u);
    // Only that unit's blob has to be downloaded for the repair.
    EXPECT_EQ(a.downloadBytes, release.units[2].blob.size);
    // Rewriting the unit lays down its 6 published bytes.
    EXPECT_EQ(a.installBytes, 6u);
    // The space needed is the bytes to write plus kSpaceMargin.
    EXPECT_EQ(a.spaceNeeded, 6u + kSpaceMargin);
    // The record still counts the damaged unit as installed.
    EXPECT_EQ(a.liveriesInstalled, 1u);
    // Not installed: the optional set counts as all to fetch.
    ASSERT_EQ(a.optionalSets.size(), 1u);
    // Unit 4 is the B738 livery, the one unit in the extra set.
    EXPECT_EQ(a.optionalSets[0], (OptionalSet{"extra", 1, release.units[4].blob.size, 10, 0, false}));
}

TEST_F(AddonStatusTest, NotInstalledPlansEveryModelAndNoOptionalSet)
{
    const auto release = publish_base();
    const AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::notInstalled);
    EXPECT_EQ(a.installedChannel, std::nullopt);
    // 33 bytes: the four units outside the optional set, which a new install doesn't plan.
    EXPECT_EQ(a.installBytes, 6u + 10 + 6 + 11);
    EXPECT_EQ(a.sizeAfter, a.installBytes);
    EXPECT_FALSE(a.locationExists);
    uint64_t blobs = 0;
    // Units 0 to 3 are those four units, so their blobs make up the download.
    for (size_t i = 0; i < 4; ++i) blobs += release.units[i].blob.size;
    EXPECT_EQ(a.downloadBytes, blobs);
}

TEST_F(AddonStatusTest, OfflineKeepsTheInstalledFiguresAndJoinsProblems)
{
    publisher.install(publish_base(), package());
    // The record and the settings both name beta, so the offline detail is about that channel.
    ASSERT_TRUE(install::set_install_channel(package(), "beta"));
    settings.source = "http://127.0.0.1:1";
    settings.baseChannel = "beta";
    AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::offline);
    // The short message is for the user, and the detail names the channel that couldn't be
    // checked.
    EXPECT_EQ(a.error, "Couldn't reach the download server. Check your internet connection and try again.");
    ASSERT_TRUE(a.errorDetail);
    EXPECT_TRUE(a.errorDetail->starts_with("Couldn't check for updates on the beta channel: ")) << *a.errorDetail;
    EXPECT_EQ(a.installedVersion, "1.0.0");
    EXPECT_EQ(a.installedChannel, "beta");
    EXPECT_EQ(a.configuredChannel, "beta");
    EXPECT_GT(a.installedBytes, 0u);
    // Nothing came from the server, so there is no latest version and no download figure.
    EXPECT_EQ(a.latestVersion, std::nullopt);
    EXPECT_EQ(a.downloadBytes, 0u);

    // A second problem is appended with "; ".
    write_bytes(package() / std::string(install::kStateFileName), "{");
    a = base(overview(Sim::msfs2024));
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->starts_with("Couldn't reach the download server. Check your internet connection and try "
                                     "again.; The install record can't be read: "))
        << *a.error;
    EXPECT_EQ(a.installedVersion, std::nullopt);
}

TEST_F(AddonStatusTest, ChannelChoiceShowsStableAndARollback)
{
    // beta gets 2.0.0-beta and stable gets 1.0.0, and the beta release is the one installed.
    const auto beta = publisher.release(kBase, "2.0.0-beta", base_units());
    publisher.publish(beta, "beta");
    publish_base();
    publisher.install(beta, package());
    ASSERT_TRUE(install::set_install_channel(package(), "beta"));
    settings.baseChannel = "beta";

    // With the channel configured as beta, the beta release is the latest and there is no
    // rollback.
    AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.channel, "beta");
    EXPECT_TRUE(a.useConfiguredChannel);
    EXPECT_FALSE(a.rollback);
    EXPECT_EQ(a.latestVersion, "2.0.0-beta");

    // With kBase in the second argument, the entry uses stable instead of the configured beta, and
    // going from the installed beta to 1.0.0 counts as a rollback.
    a = base(overview(Sim::msfs2024, {kBase}));
    EXPECT_EQ(a.channel, "stable");
    EXPECT_EQ(a.configuredChannel, "beta");
    EXPECT_FALSE(a.useConfiguredChannel);
    EXPECT_EQ(a.installedChannel, "beta");
    EXPECT_TRUE(a.rollback);
    EXPECT_EQ(a.latestVersion, "1.0.0");
}

TEST_F(AddonStatusTest, UnmanagedNamesTheOtherInstaller)
{
    publish_base();
    write_bytes(package() / "common/a.txt", "common");
    // Package files with no marker files name no other installer.
    EXPECT_EQ(base(overview(Sim::msfs2024)).foreignInstall, std::nullopt);
    write_bytes(package() / "install.json", "{}");
    // With install.json and a manifest.json holding a package_version, the other installer is
    // named along with that version.
    write_bytes(package() / "manifest.json", R"({"package_version":"0.9.4"})");
    const AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::unmanaged);
    EXPECT_EQ(a.foreignInstall, "the FlyByWire Installer (v0.9.4)");
    EXPECT_EQ(a.latestVersion, "1.0.0");
    // An unmanaged folder gets no download figure and no optional sets, though the latest version
    // is still known.
    EXPECT_EQ(a.downloadBytes, 0u);
    EXPECT_TRUE(a.optionalSets.empty());
}

TEST_F(AddonStatusTest, PartialInstallDataIsReported)
{
    publish_base();
    // A file in the staging folder marks an unfinished install, while the status stays
    // notInstalled.
    write_bytes(package() / ".velko-staging/common.staged", "v1");
    const AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::notInstalled);
    EXPECT_TRUE(a.partialInstall);
}

TEST_F(AddonStatusTest, SharedFolderEvenWhenTheOtherCopyIsGone)
{
    // Here the other copy is a Steam install of the 2020 simulator.
    const fs::path other = add_install(Sim::msfs2020, Edition::steam, "Steam2020") / kBase;
    publisher.install(publish_base(), other);
    ASSERT_TRUE(platform::create_dir_link(package(), other));

    AddonOverview a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::shared);
    ASSERT_TRUE(a.crossSim);
    // crossSim names the simulator the link leads to; linkedFrom is the link itself and location
    // is the canonical target.
    EXPECT_EQ(*a.crossSim, (CrossSim{"MSFS 2020", true, install::display_path(other)}));
    EXPECT_EQ(a.linkedFrom, install::display_path(package()));
    EXPECT_EQ(a.location, install::display_path(fs::canonical(other)));

    // The other side sees the link too.
    const AddonOverview from_other = base(overview(Sim::msfs2020));
    EXPECT_EQ(from_other.sharedWith, "MSFS 2024");
    // The 2020 side holds the real files, so it is up to date and only names the 2024 simulator it
    // is shared with.
    EXPECT_EQ(from_other.status, AddonStatus::upToDate);

    // With the target gone the link dangles; the entry stays shared, and its error says the target
    // doesn't exist.
    fs::remove_all(other);
    a = base(overview(Sim::msfs2024));
    EXPECT_EQ(a.status, AddonStatus::shared);
    ASSERT_TRUE(a.error);
    EXPECT_NE(a.error->find("which doesn't exist"), std::string::npos) << *a.error;
}

TEST_F(AddonStatusTest, InjectorLaunchableOnlyFromACompleteManagedFolder)
{
    // A one-unit injector release holding the program and a data file.
    UnitSpec program;
    program.id = "program";
    program.files = {{std::string(kInjectorExe), "exe bytes"}, {"data.bin", "dd"}};
    const auto release = publisher.release(kInjector, "3.0.0", {program});
    publisher.publish(release, "stable");
    const fs::path folder = package(kInjector);
    // Unlike the first table, these cases run in order on the same folder with no reset, so each
    // starts from what the one before left.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool launchable;
        AddonStatus status;
    };
    // Each expected status and launchability describes the folder after that case's arrange.
    const std::vector<Case> cases = {
        {"installed", [&] { publisher.install(release, folder); }, true, AddonStatus::upToDate},
        {"a recorded file resized", [&] { write_bytes(folder / "data.bin", "ddd"); }, false, AddonStatus::needsRepair},
        {"repaired", [&] { write_bytes(folder / "data.bin", "dd"); }, true, AddonStatus::upToDate},
        // Not launchable, so the card must offer the repair that replaces it.
        {"program a link to a copy elsewhere",
         [&] {
             // The link leads to a copy with the same bytes, and even so the program isn't
             // launchable.
             write_bytes(folder.parent_path() / "elsewhere.exe", "exe bytes");
             fs::remove(folder / std::string(kInjectorExe));
             fs::create_symlink(folder.parent_path() / "elsewhere.exe", folder / std::string(kInjectorExe));
         },
         false, AddonStatus::needsRepair},
        {"program missing", [&] { fs::remove(folder / std::string(kInjectorExe)); }, false, AddonStatus::needsRepair},
        {"no install record",
         [&] {
             // The program is put back before the record is removed, so only the missing record
             // differs from a complete install.
             write_bytes(folder / std::string(kInjectorExe), "exe bytes");
             fs::remove(folder / std::string(install::kStateFileName));
         },
         false, AddonStatus::unmanaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const AddonOverview a = injector(overview(Sim::msfs2024));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.injectorLaunchable, c.launchable);
        // injector_folder has to give a folder exactly when the overview calls the injector
        // launchable.
        EXPECT_EQ(injector_folder(settings, Sim::msfs2024, env).has_value(), c.launchable);
    }
}

// An overview that runs while an install of the add-on ends: the folder's files are checked
// after the install record appeared, so the record is read again rather than taken from before.
TEST_F(AddonStatusTest, InstallEndingWhileTheReleaseLoadsCountsAsInstalled)
{
    UnitSpec program;
    program.id = "program";
    program.files = {{std::string(kInjectorExe), "exe bytes"}};
    const auto release = publisher.release(kInjector, "3.0.0", {program});
    publisher.publish(release, "stable");
    // The release file path that the server handler watches for.
    const std::string release_path = "releases/" + kInjector + "/3.0.0.json";
    install::testing::TestServer server;
    // The handler serves the publisher's files, and installs the injector the first time its
    // release file is requested while no package folder exists.
    server.http().Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        // The first overview reads the Zudodov Adaduzoz's folder before it asks for the release.
        if (req.matches[1].str() == release_path && !fs::exists(package(kInjector))) publisher.install(release, package(kInjector));
        const fs::path file = publisher.root() / req.matches[1].str();
        // Anything the publisher doesn't hold is answered with 404.
        if (!fs::is_regular_file(file)) {
            res.status = 404;
            return;
        }
        res.set_content(install::testing::read_text(file), "application/octet-stream");
    });
    server.start();
    settings.source = server.url();
    // This overview gets a separate agent, together with the fixture's other services.
    install::HttpAgent local_agent;
    env = machine.env();
    const OverviewServices s{env, processes, volumes, last_seen, caches, local_agent};

    // The install lands between the folder check and the release fetch; upToDate at version 3.0.0
    // shows the record was read again.
    const AddonOverview a = injector(build_overview(Sim::msfs2024, settings, {}, "1.0.1", false, s));
    EXPECT_EQ(a.status, AddonStatus::upToDate);
    EXPECT_EQ(a.installedVersion, "3.0.0");
    EXPECT_EQ(a.error, std::nullopt);
}

} // namespace
} // namespace velko::app
