// The commands' roads end to end: a content source on disk or on a loopback HTTP server, the
// simulators' folders in a temporary folder, fakes for processes and volumes.
#include "content_fixture.hpp"
#include "shell_fixture.hpp"

#include "velko/install/state_file.hpp"
#include "velko/testing/fake_injector.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

namespace velko::app::shell_testing {
namespace {

using nlohmann::ordered_json;
using testing::Publisher;
using testing::UnitSpec;

constexpr const char* base = "velko-traffic-base";
constexpr const char* injector = "velko-traffic-injector";

// A null "sets" keeps the recorded optional-set selection, while an array replaces it. `channel`
// picks the progress channel number, so successive installs in one test report on different
// channels.
ordered_json install_args(const char* sim, const char* addon, ordered_json sets = nullptr, bool adopt = false,
                          bool rollback = false, std::uint64_t channel = 1, const char* button = "Install")
{
    return {{"sim", sim},       {"addon", addon},          {"button", button},
            {"adoptExisting", adopt}, {"confirmRollback", rollback}, {"sets", std::move(sets)},
            {"onProgress", {{"__channel", channel}}}};
}

ordered_json addon_args(const char* sim, const char* addon, const char* button = "Remove")
{
    return {{"sim", sim}, {"addon", addon}, {"button", button}};
}

// What an install answered, as numbers.
struct Installed {
    std::string version;
    uint64_t fetched = 0, removed = 0, downloaded = 0;
};

// A failed reply is counted as a test failure and gives an empty Installed, so the caller's
// expectations fail without an exception. The reply must also equal its own re-dump through
// ordered_json, which holds only if it is compact and keeps its keys in order.
Installed installed(const Reply& reply)
{
    EXPECT_TRUE(reply.ok) << reply.payload;
    if (!reply.ok) return {};
    const auto j = nlohmann::json::parse(reply.payload);
    EXPECT_EQ(reply.payload, ordered_json::parse(reply.payload).dump()) << "compact, in key order";
    return {j.at("version"), j.at("fetched"), j.at("removed"), j.at("downloadedBytes")};
}

// MSFS 2020's package folder links to MSFS 2024's files: an uninstall on MSFS 2024 while MSFS 2020
// runs names both, and whatever would change those files from MSFS 2020 is sent to MSFS 2024.
void expect_linked_side_refused(Shell& shell)
{
    // While the msfs2020 process runs, the uninstall from msfs2024 is refused because the link
    // makes both sides use the same files. Once that process ends, each changing command from the
    // linked msfs2020 side is refused with a sentence that points to msfs2024.
    shell.processes->run("FlightSimulator.exe");
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2024", base)),
              error_reply("Close MSFS 2020 before uninstalling (both sims use these files)"));
    shell.processes->end("FlightSimulator.exe");
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2020", base)),
              error_reply("This add-on uses the files installed for MSFS 2024. Turn off the link instead"));
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2020", base)),
              error_reply("This add-on uses the files installed for MSFS 2024. Install or update it there"));
    EXPECT_EQ(shell.call("remove_partial_install", addon_args("msfs2020", base)),
              error_reply("This add-on uses the files installed for MSFS 2024. Remove partial data from there instead"));
}

// A content server whose blob downloads wait at a gate, so an install holds the operation lock
// for as long as the test likes.
class HeldServer {
public:
    explicit HeldServer(std::filesystem::path root) : root_(std::move(root))
    {
        // Any path is served from `root`. Paths under "blobs/" first wait at the gate, while
        // channel files and other files answer at once, so an install gets as far as its downloads
        // and then stops there. A missing or non-regular file answers 404.
        server_.http().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string rel = req.matches[1].str();
            if (rel.starts_with("blobs/")) gate.wait();
            const auto path = root_ / rel;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) {
                res.status = 404;
                return;
            }
            res.set_content(install::testing::read_text(path), "application/octet-stream");
        });
        server_.start();
    }
    // Opening the gate before the members are destroyed releases any handler still waiting, so the
    // server can shut down at the end of a test.
    ~HeldServer() { gate.open(); }
    std::string url() const { return server_.url(); }
    Gate gate;

private:
    std::filesystem::path root_;
    install::testing::TestServer server_;
};

class CommandsTest : public ::testing::Test {
public:
    Shell shell;
    // Releases are written into "content" inside the shell's own temporary folder, so each test
    // starts with an empty source.
    Publisher publisher{shell.temp.path() / "content"};

    manifest::Release base_release(const std::string& version, const std::string& hash = "v1")
    {
        // There are three units: common, a base model and a livery in the optional set "vatsim".
        // `hash` goes into the common and model contents and their tags but not the livery's, so a
        // release with another hash differs in two files. Going from "v1" to "v2", an update
        // fetches 2.
        return publisher.release(base, version,
                                 {{"common", {{"common/a.txt", "aaaa" + hash}}, manifest::UnitKind::common, {}, {}, hash},
                                  {"model-a", {{"models/a/model.bin", "model " + hash}}, manifest::UnitKind::base, "A", {},
                                   hash},
                                  {"livery-v", {{"liveries/v/texture.bin", "vatsim livery"}}, manifest::UnitKind::livery,
                                   "A", "vatsim"}});
    }
    std::filesystem::path package(const char* sim = "msfs2024", const char* addon = base)
    {
        return shell.community(sim) / addon;
    }
    // Base Models 1.0.0 published and its files in place as another installer left them: no
    // install record of ours, that installer's marker beside them.
    void another_installers_files()
    {
        // The files are laid down as the publisher installs them. Then this app's state file is
        // removed and another installer's install.json marker is written, so the folder holds
        // matching files that the app has no record of.
        const manifest::Release release = base_release("1.0.0");
        publisher.publish(release, "stable");
        shell.use_folders(publisher.source());
        publisher.install(release, package());
        std::filesystem::remove(package() / std::string(install::kStateFileName));
        shell.temp.write(package() / "install.json", "{}");
    }
    // An install from `server` that waits at its gate, inside the operation lock.
    std::future<Reply> held_install(HeldServer& server)
    {
        // send returns a future at once. Waiting for a visitor at the gate shows that the install
        // has reached its first blob download, and so is holding the operation lock.
        shell.use_folders(server.url());
        shell.start();
        std::future<Reply> running = shell.send("install_addon", install_args("msfs2024", base));
        EXPECT_TRUE(server.gate.wait_for_visitor());
        return running;
    }
    std::optional<manifest::InstallState> state(const char* sim = "msfs2024")
    {
        // Reading a missing state file counts as a test failure.
        auto s = install::read_install_state(package(sim));
        EXPECT_TRUE(s.has_value());
        return s ? *s : std::nullopt;
    }
};

TEST_F(CommandsTest, InstallUpdateAndRepair)
{
    publisher.publish(base_release("1.0.0"), "stable");
    shell.use_folders(publisher.source());
    shell.start();
    // A cancel sent while nothing ran is forgotten by the next install.
    EXPECT_EQ(shell.call("cancel_install", {{"button", "Cancel"}}), ok_reply("null"));
    shell.log.clear();

    Installed first = installed(shell.call("install_addon", install_args("msfs2024", base)));
    EXPECT_EQ(first.version, "1.0.0");
    EXPECT_EQ(first.fetched, 2u); // no optional set without "sets"
    EXPECT_GT(first.downloaded, 0u);
    // The free-space figure comes from the shell's fake volume. The last line counts only the
    // common and model files.
    EXPECT_EQ(shell.command_lines(),
              (std::vector<std::string>{"Clicked 'Install' for velko-traffic-base on MSFS 2024",
                                        "Free space on " + shell.community("msfs2024").string() + ": 123.5 GB",
                                        "velko-traffic-base 1.0.0 is ready for MSFS 2024 on the stable channel: 2 "
                                        "file(s) fetched, 0 removed"}));
    const std::vector<std::string> progress = shell.channel(1)->messages();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progress.front().starts_with(R"({"stage":")")) << progress.front();
    EXPECT_EQ(state()->channel, "stable");

    shell.log.clear();
    // "vatsim" is listed twice but kept once. Only the livery's file is fetched, and the set
    // change is logged before the check of the existing files.
    Installed with_set = installed(shell.call("install_addon", install_args("msfs2024", base, {"vatsim", "vatsim"})));
    EXPECT_EQ(with_set.fetched, 1u);
    EXPECT_EQ(shell.command_lines()[2], "Optional set 'vatsim' turned on, will be added");
    EXPECT_EQ(shell.command_lines()[3], "Existing install found, checking files");
    EXPECT_EQ(state()->selection.sets, std::set<std::string>{"vatsim"});

    publisher.publish(base_release("1.1.0", "v2"), "stable");
    // Release 1.1.0 is made with "v2", so the common and model files change and 2 are fetched.
    Installed update = installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, false, false, 2, "Update")));
    EXPECT_EQ(update.version, "1.1.0");
    EXPECT_EQ(update.fetched, 2u);
    EXPECT_EQ(state()->selection.sets, std::set<std::string>{"vatsim"}) << "sets null keeps the recorded selection";

    // Deleting one installed file makes the repair fetch only that file.
    std::filesystem::remove(package() / "models/a/model.bin");
    Installed repair = installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, false, false, 3, "Repair")));
    EXPECT_EQ(repair.fetched, 1u);
    EXPECT_TRUE(std::filesystem::exists(package() / "models/a/model.bin"));

    shell.log.clear();
    // An empty array turns off every set, so the livery's file is the one removed.
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", base, ordered_json::array()))).removed, 1u);
    EXPECT_EQ(shell.command_lines()[2], "Optional set 'vatsim' turned off, will be removed");

    const Reply overview = shell.call("overview", {{"sim", "msfs2024"}, {"fresh", true}});
    ASSERT_TRUE(overview.ok) << overview.payload;
    EXPECT_NE(overview.payload.find(R"("status":"upToDate")"), std::string::npos);
}

TEST_F(CommandsTest, TakingOverAnotherInstallersFiles)
{
    another_installers_files();
    shell.temp.write(package() / "old-readme.txt", "left by the other installer");
    shell.start();
    shell.log.clear();

    // Without adoptExisting, a folder with matching files but no state file is refused, and no
    // state file is written.
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", base)),
              error_reply("This folder already has Velko files that this app didn't install. Use Check and update "
                          "to take them over"));
    EXPECT_FALSE(std::filesystem::exists(package() / std::string(install::kStateFileName)));

    shell.log.clear();
    // With adoptExisting the files already match the release, so nothing is fetched. The files
    // that are not part of the release are removed.
    const Installed taken = installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, true)));
    EXPECT_EQ(taken.fetched, 0u);
    EXPECT_EQ(taken.removed, 2u); // install.json and the readme
    const std::vector<std::string> lines = shell.command_lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[2].starts_with("Taking over files installed by ")) << lines[2];
    EXPECT_EQ(lines[3], "Existing install found, checking files");
    EXPECT_FALSE(std::filesystem::exists(package() / "install.json"));
    EXPECT_FALSE(std::filesystem::exists(package() / "old-readme.txt"));
}

TEST_F(CommandsTest, AMarkerBackAfterATakeOverIsClearedAlthoughAFileChangedAtItsSize)
{
    another_installers_files();
    shell.start();
    installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, true)));

    // The other installer writes its marker again and leaves a recorded file changed, same length.
    shell.temp.write(package() / "install.json", "{}");
    // "zzzzv1" has the same length as the recorded "aaaav1", so only a content check can find the
    // change.
    shell.temp.write(package() / "common/a.txt", "zzzzv1");
    const Reply overview = shell.call("overview", {{"sim", "msfs2024"}, {"fresh", true}});
    ASSERT_TRUE(overview.ok) << overview.payload;
    EXPECT_NE(overview.payload.find(R"("status":"upToDate")"), std::string::npos) << "the quick check can't tell";

    // A plain Update, without adoptExisting, compares contents. It fetches the changed file again
    // and removes the marker that came back after the take-over.
    const Installed mended = installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, false,
                                                                                false, 2, "Update")));
    EXPECT_EQ(mended.fetched, 1u);
    EXPECT_EQ(mended.removed, 1u); // the marker
    EXPECT_EQ(shell.temp.read(package() / "common/a.txt"), "aaaav1");
    EXPECT_FALSE(std::filesystem::exists(package() / "install.json"));
}

TEST_F(CommandsTest, TheRollbackQuestionAndChannelChoices)
{
    publisher.publish(base_release("1.0.0"), "stable");
    publisher.publish(base_release("1.1.0-beta", "v2"), "beta");
    shell.use_folders(publisher.source());
    // The saved settings pick beta for the base add-on, so the first install comes from beta and
    // records that channel.
    shell.write_settings({{"source", publisher.source()},
                          {"baseChannel", "beta"},
                          {"community", {{"msfs2024", shell.community("msfs2024").string()}}}});
    shell.start();
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", base))).version, "1.1.0-beta");
    EXPECT_EQ(state()->channel, "beta");

    // Turning off the configured choice makes stable the target. The next install is refused and
    // the state keeps beta until confirmRollback is sent.
    EXPECT_EQ(shell.call("set_channel_choice", {{"addon", base}, {"useConfigured", false}}), ok_reply("null"));
    shell.log.clear();
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", base)),
              error_reply("velko-traffic-base is installed from the beta channel. Confirm the rollback to stable to "
                          "continue"));
    EXPECT_EQ(state()->channel, "beta");
    // With the rollback confirmed, 1.0.0 is installed, the switch is logged and the recorded
    // channel becomes stable.
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, false, true))).version,
              "1.0.0");
    EXPECT_TRUE(shell.log.has(spdlog::level::info, log::commands,
                              "Switching velko-traffic-base from the beta channel to stable"));
    EXPECT_EQ(state()->channel, "stable");
}

TEST_F(CommandsTest, RefusalsComeInOrderAndChangeNothing)
{
    publisher.publish(base_release("1.0.0"), "stable");
    shell.use_folders(publisher.source());
    shell.start();
    // Both processes run at once, so the order of refusals shows: a running simulator is checked
    // before the injector's own process.
    shell.processes->run("FlightSimulator2024.exe");
    shell.processes->run("velko-zudodovadaduzoz.exe");
    shell.log.clear();
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", injector)),
              error_reply("Close MSFS 2024 before installing or updating"));
    shell.processes->end("FlightSimulator2024.exe");
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", injector)),
              error_reply("Close the Zudodov Adaduzoz before updating it"));
    // Add-on ids are matched exactly: the capital letter makes this one unknown.
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", "Velko-traffic-base")),
              error_reply("Unknown add-on: Velko-traffic-base"));
    // The injector's running process does not block the base add-on, so this install on msfs2020
    // goes ahead.
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2020", base, nullptr, false, false, 1, "Install")).ok, true);
    EXPECT_EQ(shell.call("set_channel_choice", {{"addon", injector}, {"useConfigured", true}}), ok_reply("null"));
    shell.processes->end("velko-zudodovadaduzoz.exe");
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", injector)),
              error_reply("velko-traffic-injector isn't published on the stable channel yet"));
    // Every request logs its click, and every refusal logs "Install failed:". The free-space line
    // appears only for requests that got past the earlier checks, which shows that the channel
    // check comes after the space is measured.
    EXPECT_EQ(shell.command_lines(),
              (std::vector<std::string>{
                  "Clicked 'Install' for velko-traffic-injector on MSFS 2024",
                  "Install failed: Close MSFS 2024 before installing or updating",
                  "Clicked 'Install' for velko-traffic-injector on MSFS 2024",
                  "Install failed: Close the Zudodov Adaduzoz before updating it",
                  "Clicked 'Install' for Velko-traffic-base on MSFS 2024",
                  "Install failed: Unknown add-on: Velko-traffic-base",
                  "Clicked 'Install' for velko-traffic-base on MSFS 2020",
                  "Free space on " + shell.community("msfs2020").string() + ": 123.5 GB",
                  "velko-traffic-base 1.0.0 is ready for MSFS 2020 on the stable channel: 2 file(s) fetched, 0 removed",
                  "Clicked 'Install' for velko-traffic-injector on MSFS 2024",
                  "Free space on " + shell.community("msfs2024").string() + ": 123.5 GB",
                  "Install failed: velko-traffic-injector isn't published on the stable channel yet"}));
    // No refused install left a package folder behind.
    EXPECT_FALSE(std::filesystem::exists(package("msfs2024", injector)));
}

TEST_F(CommandsTest, BusyRefusalsCancelAndResume)
{
    publisher.publish(base_release("1.0.0"), "stable");
    HeldServer server(publisher.root());
    std::future<Reply> first = held_install(server);

    shell.log.clear();
    // Each changing command is refused with this sentence while the held install runs, and each is
    // logged with its own prefix. A badly formed channel name, such as "be ta", is rejected for
    // its form instead.
    const std::string busy = "Another install or settings change is in progress";
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2020", base, nullptr, false, false, 2)), error_reply(busy));
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2024", base)), error_reply(busy));
    EXPECT_EQ(shell.call("remove_partial_install", addon_args("msfs2024", base)), error_reply(busy));
    EXPECT_EQ(shell.call("set_sim_link", {{"sim", "msfs2020"}, {"addon", base}, {"linked", true}, {"button", "Link"}}),
              error_reply(busy));
    EXPECT_EQ(shell.call("save_settings", {{"settings", ordered_json::object()}}), error_reply(busy));
    EXPECT_EQ(shell.call("save_developer_channels", {{"baseChannel", ""}, {"injectorChannel", ""}, {"appChannel", ""}}),
              error_reply(busy));
    EXPECT_EQ(shell.call("save_developer_channels", {{"baseChannel", "be ta"}, {"injectorChannel", ""}, {"appChannel", ""}}),
              error_reply("Channel names use only letters, numbers, - and _."));
    // Starting the injector has its own sentence while an install runs, and no refusal sets the
    // cancel flag.
    EXPECT_EQ(shell.call("start_injector", {{"sim", "msfs2024"}, {"button", "Start"}}),
              error_reply("Wait for the current install to finish"));
    EXPECT_FALSE(shell.app().cancel->load());
    for (const char* prefix : {"Install failed: ", "Uninstall failed: ", "Remove partial install failed: ",
                               "Changing the link failed: ", "Settings save failed: "})
        EXPECT_TRUE(shell.log.has(spdlog::level::err, log::commands, prefix + busy)) << prefix;
    // Read-only commands and the injector's stop run alongside.
    EXPECT_TRUE(shell.call("overview", {{"sim", "msfs2024"}, {"fresh", false}}).ok);
    EXPECT_TRUE(shell.call("get_settings").ok);
    EXPECT_EQ(shell.call("stop_injector", {{"sim", "msfs2024"}, {"button", "Stop"}}), ok_reply("null"));

    shell.log.clear();
    // The cancel ends the held install although its download is still waiting at the gate. Only
    // two lines are logged and no "Install failed".
    EXPECT_EQ(shell.call("cancel_install", {{"button", "Cancel"}}), ok_reply("null"));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(first.get(), error_reply("Cancelled"));
    EXPECT_EQ(shell.command_lines(), (std::vector<std::string>{"Clicked 'Cancel'", "Install cancelled"}));
    EXPECT_FALSE(shell.log.mentions("Install failed"));

    // Once the gate is open, a new install fetches both files: the cancelled install completed
    // none and recorded no state.
    server.gate.open();
    const Installed resumed = installed(shell.call("install_addon", install_args("msfs2024", base, nullptr, false, false, 3)));
    EXPECT_EQ(resumed.fetched, 2u);
    EXPECT_EQ(state()->version, "1.0.0");
}

TEST_F(CommandsTest, EndingTheApplicationCancelsARunningInstall)
{
    publisher.publish(base_release("1.0.0"), "stable");
    HeldServer server(publisher.root());
    std::future<Reply> running = held_install(server);
    // stop returns only after the running install has ended, so the future is already ready with
    // no wait.
    shell.stop();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(running.get(), error_reply("Cancelled"));
}

// The mend of the cancel flag: a second install that the lock refuses must not clear a cancel that
// the running install hasn't seen yet.
TEST_F(CommandsTest, ARefusedSecondInstallKeepsTheFirstOnesCancel)
{
    publisher.publish(base_release("1.0.0"), "stable");
    shell.use_folders(publisher.source());
    shell.start();
    Gate gate;
    std::atomic<bool> hold{true};
    // The hook holds the first install at its process snapshot, inside the lock and before any
    // download. exchange(false) makes only the first snapshot wait, so later snapshots pass
    // straight through.
    shell.processes->before_snapshot = [&] {
        if (hold.exchange(false)) gate.wait();
    };
    std::future<Reply> first = shell.send("install_addon", install_args("msfs2024", base));
    ASSERT_TRUE(gate.wait_for_visitor()); // inside the lock, before any download

    // The cancel is sent while the first install is held. The refused second install must leave it
    // set, so the first ends "Cancelled" and writes no state file.
    EXPECT_EQ(shell.call("cancel_install", {{"button", "Cancel"}}), ok_reply("null"));
    EXPECT_EQ(shell.call("install_addon", install_args("msfs2024", base, nullptr, false, false, 2)),
              error_reply("Another install or settings change is in progress"));
    gate.open();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(first.get(), error_reply("Cancelled"));
    EXPECT_FALSE(std::filesystem::exists(package() / std::string(install::kStateFileName)));
}

TEST_F(CommandsTest, UninstallWithLinksAndPartialData)
{
    publisher.publish(base_release("1.0.0"), "stable");
    shell.use_folders(publisher.source());
    shell.start();
    installed(shell.call("install_addon", install_args("msfs2024", base)));
    // Linking msfs2020 turns its package folder into a link to msfs2024's files.
    EXPECT_EQ(shell.call("set_sim_link", {{"sim", "msfs2020"}, {"addon", base}, {"linked", true}, {"button", "Link"}}),
              ok_reply("null"));
    ASSERT_TRUE(std::filesystem::is_symlink(package("msfs2020")));

    expect_linked_side_refused(shell);

    shell.log.clear();
    // Uninstalling from the side with the files removes both the package and msfs2020's link to
    // it.
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2024", base)), ok_reply("null"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(package("msfs2020"))));
    EXPECT_FALSE(std::filesystem::exists(package()));
    EXPECT_EQ(shell.command_lines().back(), "Uninstalled velko-traffic-base from MSFS 2024");

    // The second uninstall finds no install record. Only the payload is compared here.
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2024", base)).payload,
              "Velko wasn't installed here by this app, so this app can't remove it. Delete the folder yourself if you "
              "no longer want it");
    EXPECT_EQ(shell.call("remove_partial_install", addon_args("msfs2024", base)),
              error_reply("No partial install data was found for Base Models"));
    EXPECT_TRUE(shell.log.has(spdlog::level::err, log::commands,
                              "Remove partial install failed: No partial install data was found for Base Models"));
    // A file under ".velko-staging" counts as partial data, and removing it takes the whole
    // staging folder.
    shell.temp.write(package() / ".velko-staging/model-a/x.bin", "partial");
    EXPECT_EQ(shell.call("remove_partial_install", addon_args("msfs2024", base)), ok_reply("null"));
    EXPECT_FALSE(std::filesystem::exists(package() / ".velko-staging"));
    EXPECT_EQ(shell.command_lines().back(), "Removed partial install data for Base Models on MSFS 2024");
}

// The first add-on's record in an overview of `sim`.
ordered_json overview_addon(Shell& shell, const char* sim)
{
    const Reply overview = shell.call("overview", {{"sim", sim}, {"fresh", true}});
    EXPECT_TRUE(overview.ok) << overview.payload;
    if (!overview.ok) return nullptr;
    return ordered_json::parse(overview.payload).at("addons").at(0);
}

// MSFS 2020 links to MSFS 2024's files, which sit behind the user's own link to a library folder:
// the linked side is seen as using the other simulator's files, and nothing done from it reaches
// them. The side that holds the files updates and uninstalls as usual, and the user's link stays.
// (Each way of spelling the folders and of making the link is a row of the link code's tables.)
TEST_F(CommandsTest, TheLinkedSideIsRecognisedAndTheOtherFilesStay)
{
    publisher.publish(publisher.release(base, "1.0.0", {{"common", {{"common/a.txt", "aaaa"}}, manifest::UnitKind::common, {}, {}, "v1"}}),
                      "stable");
    shell.use_folders(publisher.source());
    // msfs2024's package folder is the user's own link to a library folder, so the installed files
    // sit in the library.
    const std::filesystem::path library = shell.temp.path() / "community" / "library";
    std::filesystem::create_directories(library);
    std::filesystem::create_directory_symlink(library, package());
    shell.start();
    installed(shell.call("install_addon", install_args("msfs2024", base)));
    const std::filesystem::path files = package();
    const std::filesystem::path linked = package("msfs2020");
    // Partial data is placed beside the files to show that unlinking msfs2020 leaves it alone.
    shell.temp.write(files / ".velko-staging/common/x.bin", "partial");
    const ordered_json link{{"sim", "msfs2020"}, {"addon", base}, {"linked", true}, {"button", "Link"}};
    ASSERT_EQ(shell.call("set_sim_link", link), ok_reply("null"));

    ordered_json addon = overview_addon(shell, "msfs2020");
    EXPECT_EQ(addon.at("status"), "shared");
    // The linked side reports the other simulator, that it is linked, and the path of the files it
    // uses.
    EXPECT_EQ(addon.at("crossSim"), (ordered_json{{"other", "MSFS 2024"}, {"linked", true}, {"target", files.string()}}));

    expect_linked_side_refused(shell);

    // The side with the files: not shown as using the other's, and no link of its own to turn off.
    addon = overview_addon(shell, "msfs2024");
    EXPECT_EQ(addon.at("status"), "upToDate");
    EXPECT_EQ(addon.at("crossSim"), nullptr);
    EXPECT_EQ(addon.at("sharedWith"), "MSFS 2020");
    ordered_json unlink = link;
    unlink["linked"] = false;
    ordered_json unlink24 = unlink;
    unlink24["sim"] = "msfs2024";
    // msfs2024 has no link of its own, so unlinking from that side is refused.
    EXPECT_FALSE(shell.call("set_sim_link", unlink24).ok);

    EXPECT_EQ(shell.call("set_sim_link", unlink), ok_reply("null"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linked)));
    EXPECT_TRUE(std::filesystem::is_regular_file(files / std::string(install::kStateFileName)));
    EXPECT_TRUE(std::filesystem::is_regular_file(files / "common/a.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(files / ".velko-staging/common/x.bin"));

    // Linked again, an update goes ahead there, and the uninstall there takes MSFS 2020's link
    // first, and never the user's link.
    ASSERT_EQ(shell.call("set_sim_link", link), ok_reply("null"));
    // On the side with the files, an update fetches nothing. Uninstalling there removes msfs2020's
    // link and the state file, while the user's link and the library stay.
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", base))).fetched, 0u);
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2024", base)), ok_reply("null"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linked)));
    EXPECT_FALSE(std::filesystem::exists(files / std::string(install::kStateFileName)));
    EXPECT_TRUE(std::filesystem::is_symlink(files));
    EXPECT_TRUE(std::filesystem::is_directory(library));
}

// Both simulators' package folders are the user's links to one library folder: neither uses the
// other's files, so each installs, updates and uninstalls there, and the user's links stay.
TEST_F(CommandsTest, BothSimsOnTheUsersLinksToOneLibrary)
{
    publisher.publish(base_release("1.0.0"), "stable");
    shell.use_folders(publisher.source());
    const std::filesystem::path library = shell.temp.path() / "library";
    std::filesystem::create_directories(library);
    // Both package folders are the user's links to the same library, so both sides see the same
    // files.
    for (const char* sim : {"msfs2024", "msfs2020"}) std::filesystem::create_directory_symlink(library, package(sim));
    shell.start();
    installed(shell.call("install_addon", install_args("msfs2024", base)));
    for (const char* sim : {"msfs2020", "msfs2024"}) {
        SCOPED_TRACE(sim);
        const ordered_json addon = overview_addon(shell, sim);
        EXPECT_EQ(addon.at("status"), "upToDate");
        EXPECT_EQ(addon.at("crossSim"), nullptr);
        EXPECT_EQ(addon.at("sharedWith"), nullptr);
        // Each side treats the files as its own install, with no cross-simulator link and no
        // sharing, so installing again from either side fetches nothing.
        EXPECT_EQ(installed(shell.call("install_addon", install_args(sim, base))).fetched, 0u);
    }
    // An uninstall from msfs2020 removes the state file in the library but keeps both user links
    // and the library.
    EXPECT_EQ(shell.call("uninstall_addon", addon_args("msfs2020", base)), ok_reply("null"));
    EXPECT_FALSE(std::filesystem::exists(library / std::string(install::kStateFileName)));
    for (const char* sim : {"msfs2024", "msfs2020"}) EXPECT_TRUE(std::filesystem::is_symlink(package(sim))) << sim;
    EXPECT_TRUE(std::filesystem::is_directory(library));
}

// A cancelled first install leaves only its staging folder; removing it takes the package folder
// too, so that the other simulator's files can be linked to, but never what else is there, never
// through a link, and never when the other simulator's package folder links to it.
TEST_F(CommandsTest, RemovingPartialDataTakesThePackageFolderItLeftEmpty)
{
    shell.use_folders(publisher.source());
    shell.start();
    const ordered_json link{{"sim", "msfs2020"}, {"addon", base}, {"linked", true}, {"button", "Link"}};
    const std::filesystem::path elsewhere = shell.temp.path() / "elsewhere" / base;
    struct Case {
        const char* name;
        std::vector<const char*> files; // in MSFS 2020's package folder, or behind its link
        bool is_link;
        bool folder_stays;
        std::filesystem::path other_links_to = {}; // MSFS 2024's package folder links there, else holds files
    };
    const std::filesystem::path folder = package("msfs2020");
    // A link of the user's out of which a ".." goes up into MSFS 2020's Community folder.
    const std::filesystem::path shortcut = shell.temp.path() / "W" / "shortcut";
    std::filesystem::create_directories(shell.community("msfs2020") / "other-addon");
    std::filesystem::create_directories(shortcut.parent_path());
    // The user's link points into msfs2020's Community folder. So "shortcut/../velko-traffic-base"
    // reaches msfs2020's package folder only when ".." is taken after following the link; read as
    // text, it would be W/velko-traffic-base.
    std::filesystem::create_directory_symlink(shell.community("msfs2020") / "other-addon", shortcut);
    const Case cases[] = {
        {"only staging", {".velko-staging/common/x.bin"}, false, false},
        {"a file of the user's too", {".velko-staging/common/x.bin", "mine.txt"}, false, true},
        {"an empty folder too", {".velko-staging/common/x.bin", "sub/"}, false, true},
        {"the package folder is a link", {".velko-staging/common/x.bin"}, true, true},
        {"MSFS 2024's package folder links here", {".velko-staging/common/x.bin"}, false, true, folder},
        {"MSFS 2024's package folder links here through a \"..\" after a linked folder", {".velko-staging/common/x.bin"}, false, true, shortcut / ".." / base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts clean. msfs2024's package folder is then either a link to the case's
        // target or a plain folder that holds a state file.
        std::filesystem::remove_all(folder); // a link from the case before goes as a link
        std::filesystem::remove_all(elsewhere);
        std::filesystem::remove_all(package("msfs2024"));
        if (!c.other_links_to.empty())
            std::filesystem::create_directory_symlink(c.other_links_to, package("msfs2024"));
        else
            shell.temp.write(package("msfs2024") / "velko-install-state.json", "{}");
        // When the package folder is a link, the case's files go behind it into `elsewhere`.
        const std::filesystem::path content = c.is_link ? elsewhere : folder;
        for (const char* f : c.files) {
            if (std::string_view(f).ends_with('/'))
                std::filesystem::create_directories(content / f);
            else
                shell.temp.write(content / f, "x");
        }
        if (c.is_link) std::filesystem::create_directory_symlink(elsewhere, folder);

        // The staging folder always goes. The package folder is removed only in the first case,
        // where staging was all it held.
        EXPECT_EQ(shell.call("remove_partial_install", addon_args("msfs2020", base)), ok_reply("null"));
        EXPECT_FALSE(std::filesystem::exists(content / ".velko-staging"));
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder)), c.folder_stays);
        EXPECT_EQ(std::filesystem::is_symlink(folder), c.is_link);
        // `elsewhere` survives only where the package folder was a link to it, so nothing was
        // removed through the link.
        EXPECT_EQ(std::filesystem::is_directory(elsewhere), c.is_link);
        EXPECT_TRUE(std::filesystem::is_directory(package("msfs2024"))) << "no link of MSFS 2024's leads nowhere";
        // Linking is accepted only where the package folder no longer exists.
        EXPECT_EQ(shell.call("set_sim_link", link).ok, !c.folder_stays) << "the link is offered only in place of nothing";
    }
}

TEST_F(CommandsTest, SettingsSavedAndReadBack)
{
    publisher.publish(base_release("1.0.0"), "stable");
    shell.use_folders(publisher.source());
    shell.start();
    const std::filesystem::path library = shell.temp.path() / "library";
    std::filesystem::create_directories(library);
    // An empty source is sent while the library is set.
    ordered_json settings{{"source", ""}, {"library", library.string()}};
    const Reply preview = shell.call("preview_settings", {{"settings", settings}});
    ASSERT_TRUE(preview.ok) << preview.payload;
    // The preview reports the library path.
    EXPECT_NE(preview.payload.find(library.string()), std::string::npos);

    EXPECT_EQ(shell.call("save_settings", {{"settings", settings}}), ok_reply("null"));
    const auto view = nlohmann::json::parse(shell.call("get_settings").payload);
    EXPECT_EQ(view.at("saved").at("library"), library.string());
    EXPECT_EQ(view.at("saved").at("source"), publisher.source()) << "the stored source stays";

    const std::string missing = "The Base Models channel \"beta\" was not found at " + publisher.source() +
                                ". Check the name and try again.";
    // The channel name is trimmed of spaces and must exist at the source. Until beta is published,
    // the save is refused with a sentence naming the source.
    EXPECT_EQ(shell.call("save_developer_channels", {{"baseChannel", " beta "}, {"injectorChannel", ""}, {"appChannel", "stable"}}),
              error_reply(missing));
    publisher.publish(base_release("1.1.0", "v2"), "beta");
    EXPECT_EQ(shell.call("save_developer_channels", {{"baseChannel", " beta "}, {"injectorChannel", ""}, {"appChannel", "stable"}}),
              ok_reply("null"));
    // The base channel is stored trimmed. An app channel of "stable" is not written to the file.
    const auto file = nlohmann::json::parse(shell.temp.read("config/settings.json"));
    EXPECT_EQ(file.at("baseChannel"), "beta");
    EXPECT_FALSE(file.contains("appChannel"));
    EXPECT_EQ(nlohmann::json::parse(shell.call("get_settings").payload).at("saved").at("baseChannel"), "beta");
}

#ifdef VELKO_FAKE_INJECTOR
std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InjectorCommandsTest : public CommandsTest {
public:
    const ordered_json start{{"sim", "msfs2024"}, {"button", "Start"}};
    // `folder` is set from package() while this fixture's members are built, which is possible
    // because CommandsTest's shell already exists by then.
    std::filesystem::path folder = package("msfs2024", injector);

    // The stand-in injector published, and refused to start until it is installed.
    void publish_injector()
    {
        // The release has one file, holding the bytes of the fake injector program. Starting it
        // before the install is refused.
        publisher.publish(publisher.release(injector, "2.0.0",
                                            {{"program", {{"velko-zudodovadaduzoz.exe", read_file(VELKO_FAKE_INJECTOR)}}, manifest::UnitKind::common, {}, {}, "v1"}}),
                          "stable");
        velko::testing::fake_injector_reports();
        shell.use_folders(publisher.source());
        shell.start();
        EXPECT_EQ(shell.call("start_injector", start),
                  error_reply("The Zudodov Adaduzoz isn't installed here, or has missing files. Install or repair it first"));
    }
    void install_injector()
    {
        publish_injector();
        installed(shell.call("install_addon", install_args("msfs2024", injector)));
        std::filesystem::permissions(folder / "velko-zudodovadaduzoz.exe", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }
    // Starts it and answers the port it listens on, once it tells; the start line must name its pid.
    int started()
    {
        shell.log.clear();
        EXPECT_EQ(shell.call("start_injector", start), ok_reply("null"));
        // The loop polls for up to 600 × 50 ms = 30 s for the "ready" file that the fake writes,
        // then reads the port and the pid from it.
        for (int i = 0; i < 600 && !std::filesystem::exists(folder / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int port = 0, pid = 0;
        std::ifstream(folder / "ready") >> port >> pid;
        EXPECT_GT(port, 0);
        // The start line names the folder with links resolved.
        EXPECT_EQ(shell.command_lines().back(),
                  "Zudodov Adaduzoz started from " + std::filesystem::canonical(folder).string() + " (pid " +
                      std::to_string(pid) + ")");
        return port;
    }
    // Starts it, finds it running and stops it through its port.
    void start_and_stop()
    {
        const int port = started();
        ASSERT_GT(port, 0);
        EXPECT_EQ(shell.call("injector_running"), ok_reply("true"));
        // Setting the port makes the stop request reach the fake's listener.
        shell.app().services.injector_port = static_cast<std::uint16_t>(port);
        EXPECT_EQ(shell.call("stop_injector", start), ok_reply("null"));
        EXPECT_EQ(shell.command_lines().back(), "Zudodov Adaduzoz stopped");
    }
};

TEST_F(InjectorCommandsTest, TheInjectorStartedAndStopped)
{
    install_injector();
    const int port = started();
    ASSERT_GT(port, 0);
    EXPECT_EQ(shell.call("injector_running"), ok_reply("true"));
    EXPECT_FALSE(shell.log.mentions("outside")) << "a start of our own is not news";
    // A second start is refused while the first is running.
    EXPECT_EQ(shell.call("start_injector", start), error_reply("The Zudodov Adaduzoz is already running"));

    shell.app().services.injector_port = static_cast<std::uint16_t>(port);
    EXPECT_EQ(shell.call("stop_injector", start), ok_reply("null"));
    EXPECT_EQ(shell.command_lines().back(), "Zudodov Adaduzoz stopped");
    EXPECT_EQ(shell.call("injector_running"), ok_reply("false"));
    // The fake writes the request it received, and the stop must have sent it as a GET to "/kill".
    EXPECT_EQ(read_file(folder / "request").substr(0, 10), "GET /kill ");
    // Stopping again succeeds and only logs that nothing was running.
    EXPECT_EQ(shell.call("stop_injector", start), ok_reply("null"));
    EXPECT_EQ(shell.command_lines().back(), "Zudodov Adaduzoz was not running");
}

// A program taken over as it was found, readable but without execute bits (as unzip leaves a zip
// made on Windows), starts as it would there, also after an update that kept it.
TEST_F(InjectorCommandsTest, AnInjectorTakenOverAsFoundStartsAndStops)
{
    publish_injector();
    const std::filesystem::path program = folder / "velko-zudodovadaduzoz.exe";
    shell.temp.write(program, read_file(VELKO_FAKE_INJECTOR));
    // Mode 0644 leaves the program readable but with no execute bit. The take-over and then an
    // update both fetch nothing, and the program still starts.
    std::filesystem::permissions(program, std::filesystem::perms(0644));
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", injector, nullptr, true))).fetched, 0u);
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", injector, nullptr, false, false, 2,
                                                                 "Update"))).fetched, 0u);
    start_and_stop();
}

// A program replaced by a link to an identical copy elsewhere can't be started; a repair puts the
// release's file in its place, leaving the copy's bytes and mode alone, and then it starts.
TEST_F(InjectorCommandsTest, AProgramThatIsALinkIsRepairedAndThenStarts)
{
    install_injector();
    const std::filesystem::path program = folder / "velko-zudodovadaduzoz.exe";
    const std::filesystem::path copy = shell.temp.write("elsewhere/velko-zudodovadaduzoz.exe", read_file(program));
    std::filesystem::permissions(copy, std::filesystem::perms(0644));
    std::filesystem::remove(program);
    std::filesystem::create_symlink(copy, program);
    // A program that is a link counts as missing. The repair fetches the release's file in its
    // place, and the copy keeps its bytes and mode through the start and stop.
    EXPECT_EQ(shell.call("start_injector", start),
              error_reply("The Zudodov Adaduzoz isn't installed here, or has missing files. Install or repair it first"));
    EXPECT_EQ(installed(shell.call("install_addon", install_args("msfs2024", injector, nullptr, false, false, 2,
                                                                 "Repair"))).fetched, 1u);
    EXPECT_FALSE(std::filesystem::is_symlink(program));
    EXPECT_EQ(read_file(copy), read_file(VELKO_FAKE_INJECTOR));
    EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::perms(0644));
    start_and_stop();
    EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::perms(0644));
}

TEST_F(InjectorCommandsTest, AStartWhoseReaperThreadCantStartIsStillAStart)
{
    install_injector();
    // The thread factory always throws resource_unavailable_try_again. The start must still
    // succeed, and the stop must still find the process running.
    shell.app().services.starter = std::make_shared<OwnStarter>(shell.processes, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // Its exit status is left for a later start to collect; once stopped it no longer counts as running.
    start_and_stop();
}
#endif

TEST_F(CommandsTest, StoppingAnInjectorThatDoesNotListenOrDoesNotEnd)
{
    shell.use_folders(publisher.source());
    shell.start();
    shell.processes->run("velko-zudodovadaduzoz.exe");
    // Nothing listens on port 1, so the stop fails with the "Couldn't reach" sentence followed by
    // a detail.
    shell.app().services.injector_port = 1; // nothing listens there
    const Reply unreachable = shell.call("stop_injector", {{"sim", "msfs2020"}, {"button", "Stop"}});
    EXPECT_FALSE(unreachable.ok);
    EXPECT_TRUE(unreachable.payload.starts_with("Couldn't reach the Zudodov Adaduzoz to stop it. Close its window: "))
        << unreachable.payload;

    // A listener that takes the request but whose process never ends: the wait gives up after 10 s
    // of the (fake) clock.
    install::testing::TestServer listener;
    // The listener answers "/kill" with 200, but the fake process list keeps the process running.
    listener.http().Get("/kill", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    listener.start();
    std::chrono::steady_clock::time_point now{};
    // The fake clock moves only when the command sleeps, so the wait's limit is reached without
    // real time passing. It stops at exactly 10 s of fake time.
    shell.app().services.clock = [&] { return now; };
    shell.app().services.sleep = [&](std::chrono::milliseconds d) { now += d; };
    shell.app().services.injector_port = static_cast<std::uint16_t>(listener.port());
    shell.log.clear();
    EXPECT_EQ(shell.call("stop_injector", {{"sim", "msfs2020"}, {"button", "Stop"}}),
              error_reply("The Zudodov Adaduzoz didn't stop. Close its window"));
    // Three lines are logged, among them the warning about the wait and the failure line with the
    // reply's sentence.
    EXPECT_EQ(shell.log.lines().size(), 3u);
    EXPECT_TRUE(shell.log.has(spdlog::level::warn, log::commands, "Zudodov Adaduzoz did not stop within 10 s"));
    EXPECT_TRUE(shell.log.has(spdlog::level::err, log::commands,
                              "Zudodov Adaduzoz stop failed: The Zudodov Adaduzoz didn't stop. Close its window"));
    EXPECT_EQ(now - std::chrono::steady_clock::time_point{}, std::chrono::seconds(10));
}

} // namespace
} // namespace velko::app::shell_testing
