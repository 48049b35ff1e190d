#pragma once
// The command-line switches and environment variables that override the stored source, channels
// and library for one run, the source and channel rules, and the effective settings every command
// works with. Overrides are read afresh at every use; nothing here ever fails.

#include "velko/app/environment.hpp"
#include "velko/app/settings.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app {

struct LaunchValue {
    std::string value;                   // exactly as found
    std::optional<std::string> variable; // the environment variable it came from; none for a switch
    bool operator==(const LaunchValue&) const = default;
};

struct LaunchOverrides {
    std::optional<LaunchValue> source;
    std::optional<LaunchValue> baseChannel;
    std::optional<LaunchValue> injectorChannel;
    std::optional<LaunchValue> appChannel;
    std::optional<std::filesystem::path> installFolder;
};

// The value of --<name>: "--<name>=value", or "--<name>" followed by any next argument.
std::optional<std::string> launch_arg(std::span<const std::string> arguments, std::string_view name);

LaunchOverrides read_launch_overrides(const AppEnvironment& env);

// What the settings page lists under "activeOverrides".
std::vector<std::string> active_overrides(const LaunchOverrides& overrides);

// An http(s) address (scheme compared case-sensitively) or an existing folder; never a text with a NUL.
bool valid_source(std::string_view source);
// Not empty; ASCII letters, digits, '-' and '_' only.
bool valid_channel(std::string_view channel);

struct ValidatedSettings {
    Settings settings;
    std::vector<std::string> warnings;
};

ValidatedSettings validate_settings(Settings settings, const LaunchOverrides& overrides,
                                    std::string_view default_source);
Settings apply_launch_overrides(Settings settings, const AppEnvironment& env);
std::vector<std::string> launch_warnings(const Settings& settings, const AppEnvironment& env);

// The Launch settings with the overrides applied; fails with the stored load error.
Result<Settings> effective_settings(Launch& launch, const AppEnvironment& env);

} // namespace velko::app
