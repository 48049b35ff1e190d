#include "shell_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::app::shell_testing {
namespace {

using nlohmann::ordered_json;

// An update server as the commands see it.
class FakeUpdater final : public AppUpdater {
public:
    UpdateResult<std::optional<OfferedUpdate>> check_answer = std::nullopt;
    Result<bool> file_exists = true;
    UpdateResult<void> install_answer = {};
    std::vector<std::string> checked, probed;
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> chunks = {{100, 300}, {200, 300}};

    UpdateResult<std::optional<OfferedUpdate>> check(std::string_view channel) override
    {
        checked.emplace_back(channel);
        return check_answer;
    }
    Result<bool> channel_file_exists(std::string_view path) override
    {
        probed.emplace_back(path);
        return file_exists;
    }
    UpdateResult<void> download_and_install(const OfferedUpdate&, const UpdateProgressFn& progress) override
    {
        for (auto [chunk, total] : chunks) progress(chunk, total);
        return install_answer;
    }
};

OfferedUpdate offer(std::string version, std::optional<std::string> notes = std::nullopt, bool downgrade = false)
{
    return {std::move(version), "1.0.1", std::move(notes), downgrade, nullptr};
}

const ordered_json install_args{{"button", "Install"}, {"onProgress", {{"__channel", 9}}}};

TEST(AppUpdate, TheStandInFindsNoUpdate)
{
    Shell shell;
    shell.start();
    EXPECT_EQ(shell.call("check_app_update"), ok_reply(R"({"channel":"stable","channelMissing":false,"update":null})"));
    EXPECT_EQ(shell.call("install_app_update", install_args),
              error_reply("No update is ready. Restart Velko Installer to check again."));
    EXPECT_TRUE(shell.log.texts(log::app_update) ==
                std::vector<std::string>{"Clicked 'Install' in the update prompt"});
}

TEST(AppUpdate, AnOfferIsAnsweredLoggedAndKept)
{
    Shell shell;
    auto updater = std::make_shared<FakeUpdater>();
    shell.updater = updater;
    shell.write_settings({{"appChannel", "beta"}});
    shell.start();
    const struct {
        std::optional<std::string> notes;
        const char* json;
    } notes[] = {{std::nullopt, "null"}, {" \n\t\u3000", "null"}, {"\nFaster.\n", "\"\\nFaster.\\n\""}};
    for (const auto& n : notes) {
        updater->check_answer = std::optional<OfferedUpdate>(offer("1.2.0", n.notes));
        EXPECT_EQ(shell.call("check_app_update"),
                  ok_reply(std::string(R"({"channel":"beta","channelMissing":false,"update":{"version":"1.2.0",)"
                                       R"("currentVersion":"1.0.1","notes":)") +
                           n.json + R"(,"downgrade":false}})"));
    }
    EXPECT_EQ(updater->checked.back(), "beta");
    EXPECT_TRUE(shell.log.has(spdlog::level::info, log::app_update,
                              "App update 1.2.0 is available on the beta channel (installed 1.0.1)"));
    EXPECT_EQ(shell.call("dismiss_app_update", {{"button", "Escape"}}), ok_reply("null"));
    EXPECT_EQ(shell.call("dismiss_app_update", {{"button", "escape"}}), ok_reply("null"));
    EXPECT_EQ(shell.log.texts(log::app_update).back(), "Clicked 'escape' in the update prompt (offered 1.2.0, installed 1.0.1)");
    EXPECT_TRUE(shell.log.mentions("Pressed 'Escape' in the update prompt (offered 1.2.0, installed 1.0.1)"));
    EXPECT_TRUE(shell.app().pending_update.clone().has_value());
}

TEST(AppUpdate, MissingChannelAndFailedChecks)
{
    Shell shell;
    auto updater = std::make_shared<FakeUpdater>();
    shell.updater = updater;
    shell.write_settings({{"appChannel", "beta"}});
    shell.start();
    shell.app().pending_update.store(offer("1.2.0"));
    updater->check_answer = tl::unexpected(UpdateError{UpdateFailure::no_release, "Could not fetch a valid release JSON from the remote"});
    updater->file_exists = false;
    EXPECT_EQ(shell.call("check_app_update"), ok_reply(R"({"channel":"beta","channelMissing":true,"update":null})"));
    EXPECT_EQ(updater->probed, std::vector<std::string>{"installer/channels/beta.json"});
    EXPECT_FALSE(shell.app().pending_update.clone());
    updater->file_exists = Error("503");
    EXPECT_EQ(shell.call("check_app_update"), ok_reply(R"({"channel":"beta","channelMissing":false,"update":null})"));
    EXPECT_TRUE(shell.log.texts(log::app_update).empty());

    // On stable the same answer is a failed check, logged, with no probe.
    shell.write_settings(ordered_json::object());
    Shell stable;
    stable.updater = updater;
    stable.start();
    EXPECT_EQ(stable.call("check_app_update"), ok_reply(R"({"channel":"stable","channelMissing":false,"update":null})"));
    EXPECT_EQ(updater->probed.size(), 2u);
    EXPECT_TRUE(stable.log.has(spdlog::level::err, log::app_update,
                               "App update check on the stable channel failed: Could not fetch a valid release JSON "
                               "from the remote"));
}

TEST(AppUpdate, InstallSendsProgressAndEndsTheProgram)
{
    Shell shell;
    auto updater = std::make_shared<FakeUpdater>();
    shell.updater = updater;
    shell.start();
    shell.app().pending_update.store(offer("1.2.0"));
    EXPECT_EQ(shell.call("install_app_update", install_args), ok_reply("null"));
    EXPECT_EQ(shell.channel(9)->messages(),
              (std::vector<std::string>{R"({"downloaded":100,"total":300})", R"({"downloaded":300,"total":300})"}));
    EXPECT_EQ(shell.exits, std::vector<int>{0});
    EXPECT_EQ(shell.log.texts(log::app_update),
              (std::vector<std::string>{"Clicked 'Install' in the update prompt (offered 1.2.0, installed 1.0.1)",
                                        "Downloading and installing app update 1.2.0"}));
}

TEST(AppUpdate, InstallFailuresAnswerTheirSentenceAndKeepTheOffer)
{
    const struct {
        UpdateFailure kind;
        const char* sentence;
    } cases[] = {
        {UpdateFailure::signature, "The update failed its signature check and was not installed."},
        {UpdateFailure::transport, "The update couldn't be downloaded. Check your connection and try again."},
        {UpdateFailure::install, "The update couldn't be installed. Try again, or download the installer from the website."},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto updater = std::make_shared<FakeUpdater>();
        updater->chunks = {{5, std::nullopt}};
        updater->install_answer = tl::unexpected(UpdateError{c.kind, "the cause"});
        shell.updater = updater;
        shell.start();
        shell.app().pending_update.store(offer("1.2.0"));
        EXPECT_EQ(shell.call("install_app_update", install_args), error_reply(c.sentence));
        EXPECT_EQ(shell.channel(9)->messages(), std::vector<std::string>{R"({"downloaded":5,"total":null})"});
        EXPECT_TRUE(shell.log.has(spdlog::level::err, log::app_update, "App update failed: the cause"));
        EXPECT_TRUE(shell.exits.empty());
        EXPECT_TRUE(shell.app().pending_update.clone().has_value());
    }
}

} // namespace
} // namespace velko::app::shell_testing
