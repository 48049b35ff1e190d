/*
 * Tests for the shell's command dispatcher, run through the Shell fixture. Each test builds a
 * Shell and starts it, which hands back the Application. It then issues commands, either blocking
 * with call or getting a future from send, and compares the reply with ok_reply or error_reply.
 * Side effects are checked on the log, the Application's state and the fixture's fake window,
 * opener and process table. Clearing the log after start lets a test assert that the commands
 * under test wrote nothing.
 */
#include "shell_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::app::shell_testing {
namespace {

using nlohmann::ordered_json;

TEST(Dispatch, NamesMatchExactly)
{
    Shell shell;
    shell.start();
    // Matching is exact: case, trailing spaces and prefixes all fail, and the empty name yields
    // the message with two spaces between its words.
    for (std::string name : {"Install_addon", "install_addon ", "install", ""})
        EXPECT_EQ(shell.call(name), error_reply("Command " + name + " not found"));
    // A correctly spelled name is recognised, so the refusals above come from spelling alone.
    EXPECT_TRUE(is_command("open_logs_folder"));
}

TEST(Dispatch, ArgumentErrorsNameTheFirstBadKeyInTableOrder)
{
    Shell shell;
    shell.start();
    // Cleared after start so the final check sees only lines the failing calls could have written.
    shell.log.clear();
    // Each case is valid up to its bad key, so the error lands where intended. The second case's
    // "xplane12" is a well-typed string, so addon's type error wins over the unknown simulator. In
    // the last case the settings text {"source":7 puts 7 at column 11.
    const struct {
        const char* name;
        ordered_json args;
        const char* answer;
    } cases[] = {
        {"uninstall_addon", {{"sim", "msfs2024"}, {"addon", "velko-traffic-base"}},
         "invalid args `button` for command `uninstall_addon`: command uninstall_addon missing required key button"},
        {"install_addon", {{"sim", "xplane12"}, {"addon", 5}},
         "invalid args `addon` for command `install_addon`: invalid type: integer `5`, expected a string"},
        {"install_addon",
         {{"sim", "msfs2024"}, {"addon", "a"}, {"button", "b"}, {"adoptExisting", "no"}},
         "invalid args `adoptExisting` for command `install_addon`: invalid type: string \"no\", expected a boolean"},
        {"install_addon",
         {{"sim", "msfs2024"}, {"addon", "a"}, {"button", "b"}, {"adoptExisting", false}, {"confirmRollback", false},
          {"sets", {"a", 1}}},
         "invalid args `sets` for command `install_addon`: invalid type: integer `1`, expected a string"},
        {"install_addon",
         {{"sim", "msfs2024"}, {"addon", "a"}, {"button", "b"}, {"adoptExisting", false}, {"confirmRollback", false},
          {"sets", nullptr}, {"onProgress", 3}},
         "invalid args `onProgress` for command `install_addon`: invalid type: integer `3`, expected a progress channel"},
        {"set_channel_choice", {{"addon", "velko-traffic-base"}, {"useConfigured", nullptr}},
         "invalid args `useConfigured` for command `set_channel_choice`: invalid type: null, expected a boolean"},
        {"save_settings", {{"settings", {{"source", 7}}}},
         "invalid args `settings` for command `save_settings`: invalid type: integer `7`, expected a string at line 1 "
         "column 11"},
    };
    // Streaming the name tags a failed expectation with its command.
    for (const auto& c : cases) EXPECT_EQ(shell.call(c.name, c.args), error_reply(c.answer)) << c.name;
    // Argument errors are answered without any log line.
    EXPECT_TRUE(shell.log.lines().empty());
}

TEST(Dispatch, OnlyTheTwoMicrosoftSimulatorsAndNoLineForOthers)
{
    Shell shell;
    shell.start();
    shell.log.clear();
    // Every other key is present and well typed, so only the simulator name can fail.
    const ordered_json install{{"sim", "xplane12"},        {"addon", "velko-traffic-base"}, {"button", "Install"},
                               {"adoptExisting", false},   {"confirmRollback", false},      {"sets", nullptr},
                               {"onProgress", {{"__channel", 1}}}};
    EXPECT_EQ(shell.call("install_addon", install), error_reply("Unknown simulator: xplane12"));
    // Simulator names are case-sensitive: "MSFS2024" is refused while "msfs2024" is accepted in
    // later tests.
    EXPECT_EQ(shell.call("overview", {{"sim", "MSFS2024"}, {"fresh", false}}), error_reply("Unknown simulator: MSFS2024"));
    EXPECT_EQ(shell.call("stop_injector", {{"sim", "xplane12"}, {"button", "Stop"}}),
              error_reply("Unknown simulator: xplane12"));
    EXPECT_TRUE(shell.log.lines().empty());
}

TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning)
{
    Shell shell;
    shell.start();
    for (const char* name : {"show_window", "cancel_install", "set_channel_choice", "dismiss_app_update"}) {
        // One argument object carries every key any of the four commands needs, so the keys a
        // command doesn't use don't cause an error.
        std::future<Reply> f = shell.send(name, {{"button", "x"}, {"addon", "velko-traffic-base"}, {"useConfigured", true}});
        // A zero timeout proves the reply was already set by the time send returned.
        EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        EXPECT_EQ(f.get(), ok_reply("null")) << name;
    }
}

TEST(Dispatch, ChannelChoicesAddRemoveAndRefuseUnknownIds)
{
    Shell shell;
    Application& app = shell.start();
    const auto choose = [&](const char* addon, bool use_configured) {
        return shell.call("set_channel_choice", {{"addon", addon}, {"useConfigured", use_configured}});
    };
    EXPECT_EQ(choose("velko-traffic-base", false), ok_reply("null"));
    // Repeating the same choice is harmless; the snapshot still holds a single entry.
    EXPECT_EQ(choose("velko-traffic-base", false), ok_reply("null"));
    EXPECT_EQ(app.channel_choices.snapshot(), std::set<std::string>{"velko-traffic-base"});
    // Choosing the configured channel removes the add-on from the set.
    EXPECT_EQ(choose("velko-traffic-base", true), ok_reply("null"));
    EXPECT_TRUE(app.channel_choices.snapshot().empty());
    // Ids are compared exactly, and an unknown id leaves the set untouched.
    EXPECT_EQ(choose("Velko-traffic-base", false), error_reply("Unknown add-on: Velko-traffic-base"));
    EXPECT_TRUE(app.channel_choices.snapshot().empty());
}

TEST(Dispatch, CancelWithNothingRunningLeavesTheFlagSet)
{
    Shell shell;
    Application& app = shell.start();
    EXPECT_FALSE(app.cancel->load());
    EXPECT_EQ(shell.call("cancel_install", {{"button", "Cancel"}}), ok_reply("null"));
    // The flag is set even though no install is running to observe it.
    EXPECT_TRUE(app.cancel->load());
    EXPECT_EQ(shell.command_lines(), std::vector<std::string>{"Clicked 'Cancel'"});
    // An argument error sets nothing.
    app.cancel->store(false);
    // Without the required button key this is an argument error.
    EXPECT_FALSE(shell.call("cancel_install").ok);
    EXPECT_FALSE(app.cancel->load());
}

TEST(Dispatch, ShowWindowShowsTheMainWindow)
{
    Shell shell;
    shell.window->area = std::nullopt; // no fitting calls
    shell.start(false);
    EXPECT_EQ(shell.call("show_window"), ok_reply("null"));
    EXPECT_EQ(shell.window->calls(), std::vector<std::string>{"show"});
    // Starting again without a window makes the command report the missing window instead of
    // showing one.
    shell.window = nullptr;
    shell.start(false);
    EXPECT_EQ(shell.call("show_window"), error_reply("The main window doesn't exist"));
}

TEST(Dispatch, OpenLogsFolderMakesTheFolderAgainAndOpensIt)
{
    Shell shell;
    shell.start();
    // Removing the folder forces the command to recreate it before opening.
    std::filesystem::remove_all(shell.log_folder());
    EXPECT_EQ(shell.call("open_logs_folder"), ok_reply("null"));
    EXPECT_TRUE(std::filesystem::is_directory(shell.log_folder()));
    EXPECT_EQ(shell.opener->opened, std::vector<std::string>{shell.log_folder().string()});
    // The opener's failure text is returned to the caller verbatim.
    shell.opener->failure = "no handler for folders";
    EXPECT_EQ(shell.call("open_logs_folder"), error_reply("no handler for folders"));
    EXPECT_TRUE(shell.log.lines().size() <= 4); // the start lines only
}

// A bug inside a command that holds the operation lock: the command answers the fixed panic text,
// no failure line is written, and every operation that takes the lock is refused from then on.
TEST(Dispatch, APanicUnderTheLockPoisonsItForGood)
{
    Shell shell;
    // Points the folders at a path that doesn't exist.
    shell.use_folders((shell.temp.path() / "nothing").string());
    shell.start();
    // The fake process table now throws inside uninstall, which runs while holding the operation
    // lock.
    shell.processes->throw_on_snapshot(true);
    shell.log.clear();
    EXPECT_EQ(shell.call("uninstall_addon", {{"sim", "msfs2024"}, {"addon", "velko-traffic-base"}, {"button", "Remove"}}),
              error_reply("command uninstall_addon panicked with message \"process table exploded\""));
    // Only the click line is logged; the panic adds no failure line.
    EXPECT_EQ(shell.command_lines(), std::vector<std::string>{"Clicked 'Remove' for velko-traffic-base on MSFS 2024"});
    // injector_running still answers while the fake keeps throwing.
    EXPECT_EQ(shell.call("injector_running"), ok_reply("false"));
    // With the fake healthy again, the refusals below can only come from the poisoned lock.
    shell.processes->throw_on_snapshot(false);

    const ordered_json install{{"sim", "msfs2024"},      {"addon", "velko-traffic-base"}, {"button", "Install"},
                               {"adoptExisting", false}, {"confirmRollback", false},      {"sets", nullptr},
                               {"onProgress", {{"__channel", 1}}}};
    // Every command that takes the lock is refused with its own message, though nothing is
    // running.
    EXPECT_EQ(shell.call("install_addon", install), error_reply("Another install or settings change is in progress"));
    EXPECT_EQ(shell.call("save_settings", {{"settings", ordered_json::object()}}),
              error_reply("Another install or settings change is in progress"));
    EXPECT_EQ(shell.call("start_injector", {{"sim", "msfs2024"}, {"button", "Start"}}),
              error_reply("Wait for the current install to finish"));
    EXPECT_EQ(shell.call("install_app_update", {{"button", "Install"}, {"onProgress", {{"__channel", 2}}}}),
              error_reply("Finish or cancel the current install first"));
    // What takes no lock keeps working.
    EXPECT_EQ(shell.call("stop_injector", {{"sim", "msfs2024"}, {"button", "Stop"}}), ok_reply("null"));
    EXPECT_TRUE(shell.call("get_settings").ok);
}

} // namespace
} // namespace velko::app::shell_testing
