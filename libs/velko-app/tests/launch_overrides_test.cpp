/*
 * Tests how launch switches and environment variables override stored settings. This covers
 * finding a switch's value in the argument list, reading overrides from a fake machine, and
 * deciding which sources and channels are valid. It also checks validated settings with their
 * warnings, and effective settings built from a launch. A switch wins over the matching variable.
 * A switch's value is kept even when invalid, so that validation can reject it with a warning and
 * fall back to the default. effective_settings puts the overrides on top of a launch's stored
 * settings, or passes the load error on.
 */
#include "velko/app/launch_overrides.hpp"

#include "app_fixture.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace velko::app;
using velko::app::testing::FakeMachine;

namespace {

// The default source handed to validation; each invalid source falls back to it.
constexpr std::string_view kTestSource = "https://content.example.test";

TEST(LaunchArg, JoinedOrFollowedByTheNextArgumentWhateverItIs)
{
    // value is what launch_arg returns for the "source" switch: nullopt when the switch is absent
    // or has nothing after it.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> value;
    };
    // The first occurrence wins in either form. A separate value is taken whatever it looks like,
    // even another switch. Only the exact "--source" spelling counts.
    const std::vector<Case> cases = {
        {{"--source=https://a"}, "https://a"},
        {{"--source="}, ""},
        {{"--source", "x", "--source=y"}, "x"},
        {{"--source=y", "--source", "x"}, "y"},
        {{"--source"}, std::nullopt},
        {{"--app-channel", "--source"}, std::nullopt},
        {{"--sources=x", "-source", "x", "--Source=x"}, std::nullopt},
        {{"--source", "--base-channel"}, "--base-channel"},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_arg(c.arguments, "source"), c.value) << fmt::format("{}", fmt::join(c.arguments, " "));
}

TEST(LaunchOverrides, SwitchesWinOverVariablesAndEmptyOrInvalidVariablesDontCount)
{
    FakeMachine machine;
    // --base-channel takes the following "--app-channel" as its value, the first
    // --app-channel=beta wins, and the trailing --source has no value.
    machine.arguments = {"--app-channel=beta", "--base-channel", "--app-channel", "--source"};
    // The app channel variable is shadowed by the switch. The empty injector variable and the
    // source holding byte \xff give no value. The install folder is kept without checking that it
    // exists.
    machine.variables = {{"VELKO_APP_CHANNEL", "other"}, {"VELKO_INJECTOR_CHANNEL", ""},
                         {"VELKO_SOURCE", "/srv/\xff"}, {"VELKO_LIBRARY", "/no/such/folder"}};
    const LaunchOverrides o = read_launch_overrides(machine.env());
    EXPECT_EQ(o.appChannel, (LaunchValue{"beta", std::nullopt}));
    EXPECT_EQ(o.baseChannel, (LaunchValue{"--app-channel", std::nullopt}));
    EXPECT_EQ(o.injectorChannel, std::nullopt);
    EXPECT_EQ(o.source, std::nullopt);
    EXPECT_EQ(o.installFolder, fs::path("/no/such/folder"));
    // Entries come in the order base channel, app channel, install folder; the install folder is
    // shown in switch form even though it came from a variable.
    EXPECT_EQ(active_overrides(o), (std::vector<std::string>{"--base-channel --app-channel", "--app-channel beta",
                                                              "--install-folder /no/such/folder"}));

    machine.arguments = {"--install-folder", "/lib"};
    machine.variables = {{"VELKO_BASE_CHANNEL", "b c"}, {"VELKO_SOURCE", "https://s"}};
    const LaunchOverrides from_env = read_launch_overrides(machine.env());
    // Values from variables are listed as NAME=value; the install folder still shows as the switch
    // it came from.
    EXPECT_EQ(active_overrides(from_env),
              (std::vector<std::string>{"VELKO_BASE_CHANNEL=b c", "VELKO_SOURCE=https://s", "--install-folder /lib"}));
}

TEST(ChannelAndSourceRules, WhatIsValid)
{
    velko::testing::TempFolder folder;
    EXPECT_TRUE(valid_source("https://x"));
    EXPECT_TRUE(valid_source("http://"));
    EXPECT_TRUE(valid_source(folder.path().native()));
    for (std::string_view bad : {"HTTPS://x", "ftp://x", "", "/no/such/folder"}) EXPECT_FALSE(valid_source(bad)) << bad;
    folder.write("file");
    // An existing file is not a folder, so it is no source.
    EXPECT_FALSE(valid_source((folder.path() / "file").native()));
    // Read up to the NUL these would be an existing folder and an address; written, they are neither.
    for (const std::string& bad : {folder.path().native() + std::string("\0zzz", 4), std::string("https://x\0y", 11)})
        EXPECT_FALSE(valid_source(bad)) << bad;

    // ASCII letters, digits, '-' and '_' pass, so "--source" is a valid channel; a space, a dot, a
    // non-ASCII letter and a trailing newline fail.
    for (std::string_view good : {"stable", "a-B_9", "--source"}) EXPECT_TRUE(valid_channel(good)) << good;
    for (std::string_view bad : {"", "a b", "a.b", "é", "beta\n"}) EXPECT_FALSE(valid_channel(bad)) << bad;
}

// Expected warning for an invalid value read from settings.json: key is the JSON field name, and
// what names the default that replaces it.
std::string stored(std::string_view key, std::string_view value, std::string_view what)
{
    return fmt::format("settings.json has an invalid {} \"{}\". Using the default {} instead. Correct the file and "
                       "relaunch to use a custom setting.",
                       key, value, what);
}

TEST(ValidateSettings, WarningsInStoredThenOverrideOrderWithTheDefaultsInPlace)
{
    // Fields in order: source, base channel, injector channel, app channel, install folder,
    // community folders. Here the stored source and app channel are invalid.
    Settings s{"ftp://x", "beta", "stable", "a b", fs::path("/lib"), {{"msfs2024", "/c"}}};
    LaunchOverrides o;
    // The empty source switch and the base channel variable containing a blank are invalid; the
    // injector switch is valid.
    o.source = LaunchValue{"", std::nullopt};
    o.baseChannel = LaunchValue{"has blank", "VELKO_BASE_CHANNEL"};
    o.injectorChannel = LaunchValue{"dev", std::nullopt};
    o.installFolder = fs::path("/override");
    const ValidatedSettings v = validate_settings(s, o, kTestSource);
    // The stored base channel "beta" does not survive its invalid override: it falls to the
    // default "stable", not back to the stored value.
    EXPECT_EQ(v.settings, (Settings{std::string(kTestSource), "stable", "dev", "stable", fs::path("/override"),
                                    {{"msfs2024", "/c"}}}));
    // Stored warnings come first, in field order, followed by the override warnings.
    EXPECT_EQ(v.warnings,
              (std::vector<std::string>{
                  stored("source", "ftp://x", "source"),
                  stored("appChannel", "a b", "channel"),
                  "The command-line source \"\" is invalid. Using the default source instead. Relaunch without it or "
                  "with a valid value.",
                  "The VELKO_BASE_CHANNEL environment variable \"has blank\" is invalid. Using the default base "
                  "channel instead.",
              }));

    Settings fine{"https://stored", "b", "i", "a", std::nullopt, {}};
    LaunchOverrides valid;
    valid.source = LaunchValue{"http://override", "VELKO_SOURCE"};
    valid.appChannel = LaunchValue{"x", std::nullopt};
    const ValidatedSettings w = validate_settings(fine, valid, kTestSource);
    // A valid override replaces the stored value and adds no warning.
    EXPECT_EQ(w.settings, (Settings{"http://override", "b", "i", "x", std::nullopt, {}}));
    EXPECT_TRUE(w.warnings.empty());
}

TEST(ValidateSettings, AStoredSourceWithANulIsInvalidWithItsWarning)
{
    velko::testing::TempFolder folder;
    // The text before the NUL names an existing folder, yet the whole value is invalid, and the
    // warning quotes it whole.
    const std::string source = folder.path().native() + std::string("\0zzz", 4);
    const ValidatedSettings v =
        validate_settings(Settings{source, "stable", "stable", "stable", std::nullopt, {}}, LaunchOverrides{}, kTestSource);
    EXPECT_EQ(v.settings.source, kTestSource);
    EXPECT_EQ(v.warnings, std::vector<std::string>{stored("source", source, "source")});
}

TEST(ValidateSettings, EveryWarningText)
{
    // Every stored value is invalid: a missing folder as source, then channels with a dot, an
    // empty one and one with a space.
    const Settings bad{"/no/such/folder", "a.b", "", "x y", std::nullopt, {}};
    // Builds the same four invalid overrides, tagged with their variable names, or with none so
    // that they read as switches.
    auto all = [](std::optional<std::string> variable) {
        LaunchOverrides o;
        o.source = LaunchValue{"HTTPS://x", variable ? std::optional<std::string>("VELKO_SOURCE") : std::nullopt};
        o.baseChannel = LaunchValue{"b!", variable ? std::optional<std::string>("VELKO_BASE_CHANNEL") : std::nullopt};
        o.injectorChannel =
            LaunchValue{"i i", variable ? std::optional<std::string>("VELKO_INJECTOR_CHANNEL") : std::nullopt};
        o.appChannel = LaunchValue{"", variable ? std::optional<std::string>("VELKO_APP_CHANNEL") : std::nullopt};
        return o;
    };
    const std::vector<std::string> stored_warnings = {
        stored("source", "/no/such/folder", "source"),
        stored("baseChannel", "a.b", "channel"),
        stored("injectorChannel", "", "channel"),
        stored("appChannel", "x y", "channel"),
    };
    // Switch warnings use the spelt-out name, such as "base channel", and advise relaunching;
    // variable warnings name the variable and give no advice.
    auto switches = stored_warnings;
    for (auto [value, what] : {std::pair{"HTTPS://x", "source"}, std::pair{"b!", "base channel"},
                               std::pair{"i i", "injector channel"}, std::pair{"", "app channel"}})
        switches.push_back(fmt::format("The command-line {} \"{}\" is invalid. Using the default {} instead. "
                                       "Relaunch without it or with a valid value.",
                                       what, value, what));
    auto variables = stored_warnings;
    for (auto [variable, value, what] :
         {std::tuple{"VELKO_SOURCE", "HTTPS://x", "source"}, std::tuple{"VELKO_BASE_CHANNEL", "b!", "base channel"},
          std::tuple{"VELKO_INJECTOR_CHANNEL", "i i", "injector channel"},
          std::tuple{"VELKO_APP_CHANNEL", "", "app channel"}})
        variables.push_back(fmt::format("The {} environment variable \"{}\" is invalid. Using the default {} instead.",
                                        variable, value, what));
    const Settings defaults{std::string(kTestSource), "stable", "stable", "stable", std::nullopt, {}};
    const ValidatedSettings from_switches = validate_settings(bad, all(std::nullopt), kTestSource);
    EXPECT_EQ(from_switches.warnings, switches);
    EXPECT_EQ(from_switches.settings, defaults);
    const ValidatedSettings from_variables = validate_settings(bad, all("env"), kTestSource);
    EXPECT_EQ(from_variables.warnings, variables);
    EXPECT_EQ(from_variables.settings, defaults);
}

TEST(EffectiveSettings, OverridesOnTopOfLaunchOrTheLoadError)
{
    FakeMachine machine;
    machine.arguments = {"--injector-channel", "dev"};
    // The injector switch wins over its variable, and the app channel variable, which contains a
    // blank, falls to the default.
    machine.variables = {{"VELKO_INJECTOR_CHANNEL", "ignored"}, {"VELKO_APP_CHANNEL", "bad name"}};
    const AppEnvironment env = machine.env();
    Launch launch(Settings{"https://stored", "b", "i", "a", std::nullopt, {}});
    auto effective = effective_settings(launch, env);
    ASSERT_TRUE(effective);
    EXPECT_EQ(*effective, (Settings{"https://stored", "b", "dev", "stable", std::nullopt, {}}));
    // The stored settings are all valid, so the only warning left is the one for the app channel
    // variable.
    EXPECT_EQ(launch_warnings(*current_settings(launch), env),
              std::vector<std::string>{"The VELKO_APP_CHANNEL environment variable \"bad name\" is invalid. Using the "
                                       "default app channel instead."});

    // effective_settings passes a launch's load error through unchanged.
    Launch failed(velko::Result<Settings>(velko::Error("could not load")));
    auto refused = effective_settings(failed, env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "could not load");
}

} // namespace
