/*
 * Tests the app's overview: which simulators and add-ons are reported, running flags drawn from
 * one process snapshot, free space before installing, HTTP fetches cached against a controllable
 * clock, and how failures on add-on threads surface. The fixture supplies fake installations,
 * processes, volumes, an injector last-seen record and a publisher. Most tests call overview() or
 * build_overview and check fields of the result. The final tests cover JSON serialization of an
 * overview and detection of Community folders from user config files.
 */
#include "velko/app/overview.hpp"

#include "status_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// All helpers and fakes come from StatusTest.
class OverviewTest : public testing::StatusTest {};

TEST_F(OverviewTest, BothMicrosoftSimulatorsAndRunningFlagsFromOneSnapshot)
{
    add_install(Sim::msfs2024, Edition::store, "Store2024");
    // The false leaves this installation without a Community folder, so communityExists is false
    // below.
    add_install(Sim::msfs2020, Edition::steam, "Steam2020", false);
    // Simulators match exactly; the injector whatever the ASCII letter case.
    processes.names = {"flightsimulator2024.exe", "FlightSimulator.exe", "VELKO-ZudodovAdaduzoz.EXE"};

    // Both Microsoft simulators are listed, 2024 first, whichever one is asked for.
    Overview o = overview(Sim::msfs2024);
    ASSERT_EQ(o.sims.size(), 2u);
    EXPECT_EQ(o.sims[0].id, Sim::msfs2024);
    // Not running: the process name differs from the 2024 executable only in letter case, and
    // simulators must match exactly.
    EXPECT_FALSE(o.sims[0].running);
    ASSERT_EQ(o.sims[0].installs.size(), 1u);
    EXPECT_TRUE(o.sims[0].installs[0].communityExists);
    EXPECT_EQ(o.sims[1].id, Sim::msfs2020);
    EXPECT_TRUE(o.sims[1].running);
    ASSERT_EQ(o.sims[1].installs.size(), 1u);
    EXPECT_FALSE(o.sims[1].installs[0].communityExists);
    EXPECT_FALSE(o.preflight.simRunning);
    // The base add-on sees the other simulator, 2020, running; the injector add-on matches its
    // process whatever the letter case.
    EXPECT_TRUE(o.addons[0].otherRunning);
    EXPECT_FALSE(o.addons[0].injectorRunning);
    EXPECT_TRUE(o.addons[1].injectorRunning);
    // Building the overview also records the injector as seen running.
    EXPECT_EQ(last_seen.get(), InjectorLastSeen::State::running);
    ASSERT_TRUE(o.installTarget);
    EXPECT_EQ(o.installTarget->kind, TargetKind::store);
    EXPECT_EQ(o.appVersion, "1.0.1");
    EXPECT_EQ(o.source, publisher.source());
    EXPECT_EQ(o.defaultSource, env.default_source);

    // Asked for 2020, that simulator is the running one and 2024 is not, so no other simulator
    // counts as running.
    o = overview(Sim::msfs2020);
    EXPECT_TRUE(o.preflight.simRunning);
    EXPECT_FALSE(o.addons[0].otherRunning);

    // X-Plane 12 still lists the two Microsoft simulators, and has no other simulator.
    processes.names = {"FlightSimulator.exe", "FlightSimulator2024.exe"};
    // The injector process is gone from this snapshot, so the last-seen record turns to
    // notRunning.
    o = overview(Sim::xplane12);
    ASSERT_EQ(o.sims.size(), 2u);
    EXPECT_EQ(o.sims[0].id, Sim::msfs2024);
    EXPECT_FALSE(o.addons[0].otherRunning);
    EXPECT_EQ(last_seen.get(), InjectorLastSeen::State::notRunning);
}

TEST_F(OverviewTest, FreeSpaceOfTheNearestExistingFolderOnTheLongestMount)
{
    add_install(Sim::msfs2024, Edition::store, "Store2024");
    const fs::path real = fs::canonical(root());
    // Mounts are given under the canonical root. The Community folder real/Store2024 lies under
    // "/", real and real/Store2024; real/Store20 is a longer string prefix but not a parent
    // folder, so the nearest mount gives 300.
    volumes.volumes = {{"/", 100}, {real, 200}, {real / "Store2024", 300}, {real / "Store20", 400}};
    // The package folder doesn't exist yet: its Community folder is measured.
    EXPECT_EQ(overview(Sim::msfs2024).preflight.freeBytes, 300u);
    // Without any mount, no free space is reported.
    volumes.volumes = {};
    EXPECT_EQ(overview(Sim::msfs2024).preflight.freeBytes, std::nullopt);
}

TEST_F(OverviewTest, HttpSourceFetchesPointerAndReleaseOnceForOverviewsTenSecondsApart)
{
    add_install(Sim::msfs2024, Edition::store, "Store2024");
    // Only the base add-on is published; the injector's channel pointer is missing on the server.
    publisher.publish(publisher.release(std::string(kBaseModelsId), "1.0.0", {}), "stable");
    install::testing::TestServer server;
    testing::serve_folder(server, publisher.root());
    server.start();
    settings.source = server.url();
    // Closes its connections before the server stops, so the server doesn't wait them out.
    install::HttpAgent local_agent;
    // Manual time for the caches; advancing now decides when a cached pointer is fetched again.
    std::chrono::steady_clock::time_point now{};
    OverviewCaches clocked([&] { return now; });
    env = machine.env();
    // fresh is passed through to build_overview; each run shares the same caches and agent.
    auto run = [&](bool fresh) {
        OverviewServices s{env, processes, volumes, last_seen, clocked, local_agent};
        return build_overview(Sim::msfs2024, settings, {}, "1.0.1", fresh, s);
    };
    auto count = [&](std::string_view path) {
        size_t n = 0;
        for (const auto& r : server.seen()) n += r.path == path;
        return n;
    };
    // The first run fetches both pointers and the base release. Ten seconds on, nothing is fetched
    // again, so the server has seen three requests.
    EXPECT_EQ(run(false).addons[0].status, AddonStatus::notInstalled);
    now += 10s;
    EXPECT_EQ(run(false).addons[1].status, AddonStatus::unavailable);
    EXPECT_EQ(server.seen().size(), 3u); // two pointers (one missing) and one release
    now += 50s;
    // At sixty seconds both pointers are fetched again, while the release stays cached.
    run(false);
    EXPECT_EQ(count("/channels/velko-traffic-base/stable.json"), 2u);
    EXPECT_EQ(count("/channels/velko-traffic-injector/stable.json"), 2u);
    // A fresh run fetches the pointer again without waiting, but the release is still fetched only
    // once.
    run(true);
    EXPECT_EQ(count("/channels/velko-traffic-base/stable.json"), 3u);
    EXPECT_EQ(count("/releases/velko-traffic-base/1.0.0.json"), 1u);
}

// An exception on an add-on thread reaches the caller as a runtime_error with a fixed message, not
// the original exception.
TEST_F(OverviewTest, AFailureOnAnAddonThreadFailsTheWholeOverview)
{
    add_install(Sim::msfs2024, Edition::store, "Store2024");
    env = machine.env();
    // The add-on threads read the simulators' folders again; there, and only there, it fails.
    const auto caller = std::this_thread::get_id();
    // The lookup throws only off the calling thread, so just the add-on threads fail.
    env.variable = [inner = env.variable, caller](const char* name) {
        if (std::this_thread::get_id() != caller) throw std::logic_error("lookup failed");
        return inner(name);
    };
    try {
        build_overview(Sim::msfs2024, settings, {}, "1.0.1", false, services());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "add-on check panicked");
    }
}

TEST_F(OverviewTest, AnAddonThreadThatCantStartFailsTheOverviewAfterTheStartedOneEnded)
{
    add_install(Sim::msfs2024, Edition::store, "Store2024");
    env = machine.env();
    const Result<InstallTarget> target = resolve_install_target(settings, Sim::msfs2024, env_folders(env));
    // Builds the add-on context by hand so check_addons can be given its own thread starter.
    const AddonContext context{settings, Sim::msfs2024, target, false, false, env, caches, agent};
    int asked = 0;
    std::atomic<bool> first_ended = false;
    // The second request to start a thread throws; the first starts a thread that runs its body
    // and then sets first_ended.
    const ThreadStarter second_refused = [&](std::function<void()> body) {
        if (++asked == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread([&first_ended, body = std::move(body)] {
            body();
            first_ended = true;
        });
    };
    try {
        check_addons(context, {}, false, second_refused);
        ADD_FAILURE() << "no failure";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
        // By the time the start error reaches the caller, the thread that did start has finished,
        // so check_addons waited for it before rethrowing.
        EXPECT_TRUE(first_ended);
    }
    EXPECT_EQ(asked, 2);
}

TEST(OverviewJson, KeysInOrderCompactWithoutAnAbsentClient)
{
    Overview o;
    // An install without a client serializes with no client key; the X-Plane install with one adds
    // it last.
    install::SimInstall store{"C:\\MSFS\\Community", std::nullopt, true, Sim::msfs2024, Edition::store};
    install::SimInstall client{"/xp/CSL", std::string("LiveTraffic"), false, Sim::xplane12, Edition::standalone};
    o.sims = {{Sim::msfs2024, {store, client}, true}, {Sim::msfs2020, {}, false}};
    AddonOverview a;
    a.id = "velko-traffic-base";
    a.name = "Base Models";
    a.description = "d";
    a.status = AddonStatus::updateAvailable;
    a.channel = "stable";
    // The largest 64-bit value, which must be printed exactly as an integer.
    a.downloadBytes = 18'446'744'073'709'551'615u;
    a.optionalSets = {{"extra", 1, 2, 3, 4, true}};
    a.crossSim = CrossSim{"MSFS 2020", false, "D:\\x"};
    o.addons = {a};
    o.source = "https://s";
    o.defaultSource = "https://d";
    o.installRoot = "C:\\MSFS\\Community";
    o.installTarget = InstallTarget{"C:\\MSFS\\Community", TargetKind::store};
    // No free space known: freeBytes serializes as null.
    o.preflight = {std::nullopt, false};
    o.appVersion = "1.0.1";
    const std::string expected =
        R"({"sims":[{"id":"msfs2024","shortName":"MSFS 2024","name":"Microsoft Flight Simulator 2024","installs":[)"
        R"({"sim":"msfs2024","edition":"store","community":"C:\\MSFS\\Community","communityExists":true},)"
        R"({"sim":"xplane12","edition":"standalone","community":"/xp/CSL","communityExists":false,"client":"LiveTraffic"}],)"
        R"("running":true},{"id":"msfs2020","shortName":"MSFS 2020","name":"Microsoft Flight Simulator 2020","installs":[],)"
        R"("running":false}],"addons":[{"id":"velko-traffic-base","name":"Base Models","description":"d",)"
        R"("status":"updateAvailable","channel":"stable","configuredChannel":null,"useConfiguredChannel":true,)"
        R"("installedChannel":null,"rollback":false,"partialInstall":false,"installedVersion":null,"latestVersion":null,)"
        R"("downloadBytes":18446744073709551615,"installBytes":0,"spaceNeeded":0,"sizeAfter":0,"installedBytes":0,)"
        R"("modelsInstalled":0,"modelsTotal":0,"liveriesInstalled":0,"liveriesTotal":0,"damagedUnits":0,)"
        R"("optionalSets":[{"id":"extra","liveries":1,"downloadBytes":2,"installBytes":3,"installedBytes":4,"selected":true}],)"
        R"("location":null,"locationExists":false,"locationEdition":null,"linkedFrom":null,)"
        R"("crossSim":{"other":"MSFS 2020","linked":false,"target":"D:\\x"},"sharedWith":null,"otherRunning":false,)"
        R"("foreignInstall":null,"injectorLaunchable":false,"injectorRunning":false,"error":null,"errorDetail":null}],)"
        R"("source":"https://s","defaultSource":"https://d","installRoot":"C:\\MSFS\\Community",)"
        R"("installTarget":{"path":"C:\\MSFS\\Community","kind":"store"},"preflight":{"freeBytes":null,"simRunning":false},)"
        R"("appVersion":"1.0.1"})";
    const auto text = serialize_overview(o);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected);

    // A path that isn't valid UTF-8 fails the whole overview with this message instead of being
    // replaced.
    o.sims[1].installs.push_back({"/bad\xff/Community", std::nullopt, true, Sim::msfs2020, Edition::steam});
    const auto bad = serialize_overview(o);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

TEST(DetectSims, CommunityFoldersOf2024ThenOf2020)
{
    velko::testing::TempFolder tmp;
    const fs::path local = tmp.path() / "Local", roaming = tmp.path() / "Roaming";
    // Each UserCfg.opt names a packages folder; detection appends Community to it and lists 2024's
    // result before 2020's.
    install::testing::write_bytes(roaming / "Microsoft Flight Simulator/UserCfg.opt", "InstalledPackagesPath /b\n");
    install::testing::write_bytes(roaming / "Microsoft Flight Simulator 2024/UserCfg.opt", "InstalledPackagesPath /a\n");
    EXPECT_EQ(detect_sims({local, roaming}), (std::vector<fs::path>{"/a/Community", "/b/Community"}));
}

} // namespace
} // namespace velko::app
