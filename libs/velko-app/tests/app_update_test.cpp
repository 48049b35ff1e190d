// The update commands through the dispatcher, over the real update component: a loopback HTTPS
// update server trusted through a test authority, installers signed by minisign at test time, and
// a launcher and exit hook that only record.
#include "shell_fixture.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::app::shell_testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using update::LaunchCommand;
using velko::update::testing::Reply;
using velko::update::testing::SigningKey;
using velko::update::testing::UpdateServer;

// The four sentences are the whole error payload the user sees for each kind of update failure;
// the cases below compare replies against them exactly, so a change of wording in the update
// component must be made here too.
const std::string kSignature = "The update failed its signature check and was not installed.";
const std::string kTransport = "The update couldn't be downloaded. Check your connection and try again.";
const std::string kInstall = "The update couldn't be installed. Try again, or download the installer from the website.";
const std::string kNothingReady = "No update is ready. Restart Velko Installer to check again.";

// Records each launch command and reports success without starting anything. The mutex lets start
// run on whichever thread performs the install while the test thread reads started().
class RecordingLauncher final : public update::InstallerLauncher {
public:
    Status start(const LaunchCommand& command) override
    {
        std::lock_guard lock(mutex_);
        started_.push_back(command);
        return ok();
    }
    // Returns a copy taken under the lock, so the caller can inspect it while later starts are
    // still recorded.
    std::vector<LaunchCommand> started() const
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LaunchCommand> started_;
};

// Lists every file and folder below `folder` at any depth. An empty result shows that a failed
// install left nothing behind, not even an empty subfolder.
std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path());
    return out;
}

// The button name goes into the log line, and the "__channel" object names channel 9, where the
// shell delivers download progress; shell.channel(9) reads it back.
const ordered_json install_args{{"button", "Install"}, {"onProgress", {{"__channel", 9}}}};

class AppUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server and key are checked before use. The shell then takes this server as both its
        // content source and its update agent, trusts only this key's public half, records
        // launches instead of running them, and writes installers under its own temporary folder
        // so that leftovers can be listed.
        ASSERT_TRUE(server.ready() && key.ok());
        server.start();
        shell.default_source = server.url();
        shell.update.agent = server.agent();
        shell.update.settings = update::UpdateSettings{key.public_key(), true};
        shell.update.launcher = launcher;
        shell.update.temp_root = installers.path();
        shell.update.program = "/opt/velko/velko-installer";
    }

    // The channel's file offers `version` with the installer `bytes`, signed as `signed_version`.
    void publish(const std::string& channel, const std::string& version, const std::string& bytes,
                 const std::optional<std::string>& signature = std::nullopt, const std::string& notes = "\nFaster.\n")
    {
        // The channel file gives the version with a "v" prefix, while replies and file names use
        // it bare: "v1.2.0" is reported as "1.2.0". Without `signature`, the bytes are signed by
        // `key` for `version`; passing a signature lets a case use another key or another version.
        ordered_json doc{{"version", "v" + version},
                         {"notes", notes},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms",
                          {{"windows-x86_64-nsis",
                            {{"url", server.url() + "/files/setup-" + version + ".exe"},
                             {"signature", signature ? *signature : key.sign(bytes, version)}}}}}};
        // The installer is served at the same version-based path that the channel file's URL
        // names, so a case can later replace only the download's reply.
        server.set("/installer/channels/" + channel + ".json", Reply{200, doc.dump()});
        server.set("/files/setup-" + version + ".exe", Reply{200, bytes});
    }

    UpdateServer server;
    SigningKey key;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    velko::testing::TempFolder installers{"velko-installers"};
    Shell shell;
};

TEST_F(AppUpdate, CheckThenInstallStartsTheSignedInstallerAndEndsTheProgram)
{
    // A channel switch picks the channel and goes with the relaunch, quoted for the installer.
    shell.arguments = {"--app-channel", "beta", "--install-folder", "/srv/My Sims"};
    // The installer starts with "MZ" and grows until it reaches at least 300,000 bytes. That size
    // lets the download report progress more than once, which the ASSERT_GE on the messages
    // requires.
    std::string installer = "MZ";
    for (int i = 0; installer.size() < 300'000; ++i) installer += std::to_string(i);
    publish("beta", "1.2.0", installer);
    shell.start();

    // The offer names the beta channel taken from the command line, the running version 1.0.1 and
    // the notes unchanged, line breaks included.
    EXPECT_EQ(shell.call("check_app_update"),
              ok_reply(R"({"channel":"beta","channelMissing":false,"update":{"version":"1.2.0",)"
                       R"("currentVersion":"1.0.1","notes":"\nFaster.\n","downgrade":false}})"));
    // A dismissal only logs the key that was pressed. Nothing is launched, and the offer stays for
    // the install that follows.
    EXPECT_EQ(shell.call("dismiss_app_update", {{"button", "Escape"}}), ok_reply("null"));
    EXPECT_TRUE(launcher->started().empty());
    EXPECT_EQ(shell.call("install_app_update", install_args), ok_reply("null"));

    // One message per chunk, in order, counting up to the whole file against its Content-Length.
    const std::vector<std::string> messages = shell.channel(9)->messages();
    ASSERT_GE(messages.size(), 2u);
    std::uint64_t last = 0;
    for (const std::string& m : messages) {
        const ordered_json j = ordered_json::parse(m);
        EXPECT_EQ(m, update::app_update_progress_json(j["downloaded"].get<std::uint64_t>(), installer.size()));
        EXPECT_GT(j["downloaded"].get<std::uint64_t>(), last);
        last = j["downloaded"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, installer.size());

    const std::vector<LaunchCommand> started = launcher->started();
    ASSERT_EQ(started.size(), 1u);
    // The file is named after the version and sits in a subfolder of the installers folder, hence
    // the two parent_path steps. It holds exactly the served bytes.
    const fs::path written = started[0].program;
    EXPECT_EQ(written.filename(), "velko-installer-1.2.0-setup.exe");
    EXPECT_EQ(written.parent_path().parent_path(), installers.path());
    EXPECT_EQ(velko::update::testing::read_text(written), installer);
    // Fixed switches come first, then the program's own arguments after "/ARGS". The install
    // folder contains a space, so it is wrapped in double quotes and reaches the installer as one
    // argument.
    EXPECT_EQ(started[0].parameters, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--app-channel", "beta",
                                                               "--install-folder", "\"/srv/My Sims\""}));
    EXPECT_EQ(shell.exits, std::vector<int>{0});
    // The update target holds four lines in order: the offer, the dismissal with its key, the
    // click and the start of the download. Each line names both the offered and the installed
    // version.
    EXPECT_EQ(shell.log.texts(log::app_update),
              (std::vector<std::string>{"App update 1.2.0 is available on the beta channel (installed 1.0.1)",
                                        "Pressed 'Escape' in the update prompt (offered 1.2.0, installed 1.0.1)",
                                        "Clicked 'Install' in the update prompt (offered 1.2.0, installed 1.0.1)",
                                        "Downloading and installing app update 1.2.0"}));
}

TEST_F(AppUpdate, FailuresAnswerTheirSentenceLaunchNothingWriteNothingAndKeepTheOffer)
{
    const std::string exe = "MZ" + std::string(5000, 'x');
    // The shell trusts only `key`, so a signature made with this second key must be rejected.
    SigningKey other;
    ASSERT_TRUE(other.ok());
    // Each case breaks one step. A signature comes from the wrong key, or covers the right bytes
    // but is bound to another version, or the installer is missing on the server, or signed bytes
    // are not an installer. Each case expects one of the sentences above.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> signature;
        std::optional<int> download_status;
        std::string sentence;
    } cases[] = {
        {"other key", exe, other.sign(exe, "1.2.0"), std::nullopt, kSignature},
        {"signed for another version", exe, key.sign(exe, "1.2.1"), std::nullopt, kSignature},
        {"installer not found", exe, std::nullopt, 404, kTransport},
        {"not an installer", "plain text", std::nullopt, std::nullopt, kInstall},
    };
    shell.start();
    for (const auto& c : cases) {
        // Publishing again replaces the previous case's channel file and installer. A download
        // status, when given, then overrides only the installer's reply, with an empty body.
        publish("stable", "1.2.0", c.bytes, c.signature);
        if (c.download_status) server.set("/files/setup-1.2.0.exe", Reply{*c.download_status, ""});
        // Clearing the log limits the error search below to this case's lines.
        shell.log.clear();
        // Every case must get a fresh offer before its install, so each refusal is checked against
        // a live offer.
        ASSERT_TRUE(shell.call("check_app_update").payload.ends_with(R"("downgrade":false}})")) << c.name;
        EXPECT_EQ(shell.call("install_app_update", install_args), error_reply(c.sentence)) << c.name;
        const std::vector<log::Line> lines = shell.log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::Line& l) {
            return l.level == spdlog::level::err && l.target == log::app_update && l.text.starts_with("App update failed: ");
        })) << c.name;
        // After any failure nothing has been launched, no exit was asked for, the installers
        // folder is empty, and the offer is still pending so the user can try again.
        EXPECT_TRUE(launcher->started().empty()) << c.name;
        EXPECT_TRUE(shell.exits.empty()) << c.name;
        EXPECT_TRUE(entries(installers.path()).empty()) << c.name;
        EXPECT_TRUE(shell.app().pending_update.clone()) << c.name;
    }

    // While another operation holds the lock the install is refused before any download.
    std::optional<OperationLock::Guard> busy = shell.app().operation_lock.try_lock();
    ASSERT_TRUE(busy);
    // The message count is compared before and after the refusal. The install is refused before
    // any download, so no progress message is sent.
    const std::size_t sent = shell.channel(9)->messages().size();
    EXPECT_EQ(shell.call("install_app_update", install_args), error_reply("Finish or cancel the current install first"));
    EXPECT_EQ(shell.channel(9)->messages().size(), sent);
}

TEST_F(AppUpdate, MissingChannelsAndFailedChecksOfferNothing)
{
    // The saved settings pick beta for the app itself. The first check there succeeds and leaves
    // an offer pending.
    shell.write_settings({{"appChannel", "beta"}});
    publish("beta", "1.2.0", "MZ");
    shell.start();
    ASSERT_TRUE(shell.call("check_app_update").payload.ends_with(R"("downgrade":false}})"));

    // No file for a channel other than stable: the second request tells it is missing, silently.
    server.set("/installer/channels/beta.json", Reply{404, ""});
    EXPECT_EQ(shell.call("check_app_update"), ok_reply(R"({"channel":"beta","channelMissing":true,"update":null})"));
    EXPECT_FALSE(shell.app().pending_update.clone());
    EXPECT_EQ(shell.call("install_app_update", install_args), error_reply(kNothingReady));
    // A 503 is not treated as missing: channelMissing stays false and no update is offered. The
    // none_of check confirms that neither answer wrote an error line on the update target.
    server.set("/installer/channels/beta.json", Reply{503, ""});
    EXPECT_EQ(shell.call("check_app_update"), ok_reply(R"({"channel":"beta","channelMissing":false,"update":null})"));
    const std::vector<log::Line> lines = shell.log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const log::Line& l) {
        return l.level == spdlog::level::err && l.target == log::app_update;
    }));

    // On stable the same answer is a failed check, logged.
    Shell stable;
    stable.default_source = shell.default_source;
    stable.update = shell.update;
    stable.start();
    EXPECT_EQ(stable.call("check_app_update"), ok_reply(R"({"channel":"stable","channelMissing":false,"update":null})"));
    EXPECT_TRUE(stable.log.has(spdlog::level::err, log::app_update,
                               "App update check on the stable channel failed: Could not fetch a valid release JSON "
                               "from the remote"));
    // With no offer pending, the dismissal line names only the button, without any versions.
    EXPECT_EQ(stable.call("dismiss_app_update", {{"button", "Later"}}), ok_reply("null"));
    EXPECT_EQ(stable.log.texts(log::app_update).back(), "Clicked 'Later' in the update prompt");
    EXPECT_TRUE(launcher->started().empty());
}

} // namespace
} // namespace velko::app::shell_testing
