/*
 * Tests how the startup window is fitted to the monitor work area and then shown, which log lines
 * startup writes for valid, missing and unreadable settings, and how the log folder comes from the
 * XDG and HOME variables. The Shell fixture supplies the window, settings file and captured log.
 */
#include "velko/app/window_ops.hpp"

#include "shell_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::app::shell_testing {
namespace {

TEST(WindowFit, ShrinksOnlyWhatDoesNotFit)
{
    // Width and height are fitted apart, keeping the frame: with frame 16x39 and a 1366x728 area,
    // the width of 1116 fits, while the height gives 728-39 = 689; a width of 10 gives 10-16,
    // clamped to 0.
    const struct {
        Size outer, inner, area;
        std::optional<Size> fitted;
    } cases[] = {
        {{1116, 899}, {1100, 860}, {1366, 728}, Size{1100, 689}},
        {{1366, 728}, {1350, 689}, {1366, 728}, std::nullopt}, // exactly as large: left alone
        {{1116, 899}, {1100, 860}, {1920, 1040}, std::nullopt},
        {{1116, 899}, {1100, 860}, {10, 728}, Size{0, 689}},   // narrower than the frame
        {{1000, 900}, {1100, 950}, {800, 600}, Size{800, 600}}, // a frame read as negative counts as none
    };
    // nullopt means the window already fits and nothing is resized.
    for (const auto& c : cases) EXPECT_EQ(fitted_inner_size(c.outer, c.inner, c.area), c.fitted);
}

TEST(WindowFit, CentresOnlyAfterASuccessfulResize)
{
    FakeWindow window;
    window.area = Rect{0, 0, 1366, 728};
    // The default 1116x899 window on a 1366x728 area is fitted as in the first case above.
    fit_window_to_monitor(window);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"set_size 1100x689", "center"}));

    FakeWindow failing;
    failing.area = Rect{0, 0, 1366, 728};
    failing.resize_works = false;
    fit_window_to_monitor(failing);
    EXPECT_EQ(failing.calls(), std::vector<std::string>{"set_size 1100x689"});

    FakeWindow unknown;
    unknown.area = Rect{0, 0, 1366, 728};
    // Without an inner size no fit can be computed, so not even set_size is called.
    unknown.inner = std::nullopt;
    fit_window_to_monitor(unknown);
    EXPECT_TRUE(unknown.calls().empty());
}

TEST(Startup, LinesForValidSettingsAndAnAppChannelSwitch)
{
    Shell shell;
    shell.use_folders("https://content.example.test");
    // Removed after the settings name it, so the 2020 setting points at a missing folder.
    std::filesystem::remove_all(shell.community("msfs2020"));
    shell.arguments = {"--app-channel", "beta"};
    shell.start();
    EXPECT_EQ(shell.log.texts(log::app),
              (std::vector<std::string>{
                  "Velko Installer 1.0.1 started (app channel beta)",
                  "MSFS 2024 install folder: " + shell.community("msfs2024").string() + " (custom)",
                  "MSFS 2020 install folder: not set (The folder chosen for MSFS 2020 in Settings doesn't exist (" +
                      shell.community("msfs2020").string() + "))"}));
}

TEST(Startup, UnreadableSettingsRunOnStable)
{
    Shell shell;
    shell.temp.write("config/settings.json", "{ not json");
    // Beta is asked for, yet the unreadable settings leave the application on stable.
    shell.arguments = {"--app-channel", "beta"};
    shell.start();
    const std::vector<std::string> lines = shell.log.texts(log::app);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Velko Installer 1.0.1 started (app channel stable)");
    EXPECT_TRUE(lines[1].starts_with("Settings could not be read: Unable to load settings from file: ")) << lines[1];
    EXPECT_TRUE(shell.log.has(spdlog::level::err, log::app, lines[1]));
    // Every command that needs the settings answers the same error until a restart.
    const std::string error = lines[1].substr(std::string("Settings could not be read: ").size());
    EXPECT_EQ(shell.call("get_settings"), error_reply(error));
    EXPECT_EQ(shell.call("overview", {{"sim", "msfs2020"}, {"fresh", false}}), error_reply(error));
    EXPECT_TRUE(shell.log.has(spdlog::level::err, log::commands, "Overview could not load settings: " + error));
    EXPECT_TRUE(shell.call("preview_settings", {{"settings", nlohmann::ordered_json::object()}}).ok);
}

TEST(Startup, TheWindowIsFittedAndShownByTheFallback)
{
    Shell shell;
    shell.window->area = Rect{0, 0, 1366, 728};
    shell.start();
    // The fallback shows the window some time after start returns, hence the wait.
    ASSERT_TRUE(shell.window->wait_for_show(std::chrono::seconds(30)));
    EXPECT_EQ(shell.window->calls(), (std::vector<std::string>{"set_size 1100x689", "center", "show"}));
}

TEST(Startup, ProductionFoldersFollowXdg)
{
    const auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    EXPECT_EQ(*xdg_log_folder(env({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})), "/d/com.velko.installer/logs");
    // A relative XDG_DATA_HOME is passed over in favour of HOME/.local/share.
    EXPECT_EQ(*xdg_log_folder(env({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}})),
              "/h/.local/share/com.velko.installer/logs");
    // With neither variable set there is no log folder at all.
    EXPECT_FALSE(xdg_log_folder(env({})).has_value());
}

} // namespace
} // namespace velko::app::shell_testing
