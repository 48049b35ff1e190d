/*
 * Reads launch-time overrides for the source, the three channels and the install folder, from
 * command-line switches or environment variables. It then checks stored settings and overrides
 * together. For each override the switch is looked up first and the variable second.
 * validate_settings first replaces invalid stored values with defaults. Each present override then
 * replaces the value, falling back to the default when the override itself is invalid, and one
 * warning is collected per replaced value. apply_launch_overrides and launch_warnings each rerun
 * the whole validation and keep one half of its result.
 */
#include "velko/app/launch_overrides.hpp"

#include "velko/base/text.hpp"

#include <fmt/format.h>

#include <system_error>

namespace velko::app {

namespace {

// One overridable value: its switch (without dashes), environment variable and name in warnings.
struct OverrideRow {
    std::string_view switch_name;
    const char* variable;
    std::string_view what;
    // Pointer to the LaunchOverrides member this row fills, so one loop can read or write every
    // row.
    std::optional<LaunchValue> LaunchOverrides::*field;
};

constexpr OverrideRow kSource{"source", "VELKO_SOURCE", "source", &LaunchOverrides::source};
constexpr OverrideRow kBaseChannel{"base-channel", "VELKO_BASE_CHANNEL", "base channel", &LaunchOverrides::baseChannel};
constexpr OverrideRow kInjectorChannel{"injector-channel", "VELKO_INJECTOR_CHANNEL", "injector channel",
                                       &LaunchOverrides::injectorChannel};
constexpr OverrideRow kAppChannel{"app-channel", "VELKO_APP_CHANNEL", "app channel", &LaunchOverrides::appChannel};
// This order is used only when reading the overrides. active_overrides lists them in its own
// order, with the channels before the source.
constexpr OverrideRow kRows[] = {kSource, kBaseChannel, kInjectorChannel, kAppChannel};

// The switch first; then the variable, when it is set, valid Unicode and not empty.
std::optional<LaunchValue> find_override(const AppEnvironment& env, std::string_view switch_name, const char* variable)
{
    // A switch wins even when the variable is also set. Its value carries no variable name, which
    // later selects the command-line wording of warnings and descriptions.
    if (auto value = launch_arg(env.arguments, switch_name)) return LaunchValue{std::move(*value), std::nullopt};
    auto value = env.variable ? env.variable(variable) : std::nullopt;
    // An environment value that is empty or not valid UTF-8 is ignored as if it were unset. A
    // switch value gets no such check.
    if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
    return LaunchValue{std::move(*value), std::string(variable)};
}

std::string stored_warning(std::string_view key, std::string_view value, std::string_view what)
{
    return fmt::format("settings.json has an invalid {} \"{}\". Using the default {} instead. Correct the file and "
                       "relaunch to use a custom setting.",
                       key, value, what);
}

std::string override_warning(const LaunchValue& value, std::string_view what)
{
    // The variable name, when present, shows where the value came from, so the warning names
    // either the variable or the switch.
    if (value.variable)
        return fmt::format("The {} environment variable \"{}\" is invalid. Using the default {} instead.",
                           *value.variable, value.value, what);
    return fmt::format("The command-line {} \"{}\" is invalid. Using the default {} instead. Relaunch without it "
                       "or with a valid value.",
                       what, value.value, what);
}

std::string describe_override(const LaunchValue& value, std::string_view switch_name)
{
    if (value.variable) return fmt::format("{}={}", *value.variable, value.value);
    return fmt::format("--{} {}", switch_name, value.value);
}

} // namespace

std::optional<std::string> launch_arg(std::span<const std::string> arguments, std::string_view name)
{
    const std::string flag = fmt::format("--{}", name);
    const std::string joined = flag + "=";
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Both --name=value and --name value are accepted, and the first occurrence wins. --name=
        // gives an empty value. A final --name with nothing after it is passed over.
        if (argument.starts_with(joined)) return argument.substr(joined.size());
        if (argument == flag && i + 1 < arguments.size()) return arguments[i + 1];
    }
    return std::nullopt;
}

LaunchOverrides read_launch_overrides(const AppEnvironment& env)
{
    LaunchOverrides overrides;
    for (const OverrideRow& row : kRows) overrides.*row.field = find_override(env, row.switch_name, row.variable);
    // The install folder is taken as given: validate_settings neither checks it nor warns about
    // it.
    if (auto folder = find_override(env, "install-folder", "VELKO_LIBRARY"))
        overrides.installFolder = std::filesystem::path(std::move(folder->value));
    return overrides;
}

std::vector<std::string> active_overrides(const LaunchOverrides& overrides)
{
    std::vector<std::string> out;
    for (const OverrideRow* row : {&kBaseChannel, &kInjectorChannel, &kAppChannel, &kSource}) {
        if (const auto& value = overrides.*row->field) out.push_back(describe_override(*value, row->switch_name));
    }
    if (overrides.installFolder) out.push_back(fmt::format("--install-folder {}", overrides.installFolder->native()));
    return out;
}

bool valid_source(std::string_view source)
{
    // Read as a C string the text would end at the NUL: another folder or address than the one written.
    if (source.find('\0') != std::string_view::npos) return false;
    // Any http or https prefix is accepted without checking the rest of the text. Any other text
    // must name a folder that exists when validation runs.
    if (source.starts_with("https://") || source.starts_with("http://")) return true;
    std::error_code ec;
    // The error_code form keeps a filesystem failure from throwing; such a failure counts as "not
    // a folder".
    return !source.empty() && std::filesystem::is_directory(std::filesystem::path(source), ec);
}

bool valid_channel(std::string_view channel)
{
    // Only ASCII letters, digits, - and _ are allowed. For example, "beta-2" passes, while "beta
    // 2" and the empty string fail.
    if (channel.empty()) return false;
    for (char c : channel) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_') return false;
    }
    return true;
}

ValidatedSettings validate_settings(Settings settings, const LaunchOverrides& overrides,
                                    std::string_view default_source)
{
    std::vector<std::string> warnings;
    // Stored values are fixed first, so each override replaces whatever survived, whether that is
    // the stored value or the default.
    if (!valid_source(settings.source)) {
        warnings.push_back(stored_warning("source", settings.source, "source"));
        settings.source = std::string(default_source);
    }
    for (auto [key, field] : {std::pair{"baseChannel", &Settings::baseChannel},
                              std::pair{"injectorChannel", &Settings::injectorChannel},
                              std::pair{"appChannel", &Settings::appChannel}}) {
        std::string& channel = settings.*field;
        if (valid_channel(channel)) continue;
        warnings.push_back(stored_warning(key, channel, "channel"));
        channel = std::string(kDefaultChannel);
    }
    if (overrides.source) {
        const bool valid = valid_source(overrides.source->value);
        // An invalid override falls back to the default, not to the stored source, even when the
        // stored source was valid.
        settings.source = valid ? overrides.source->value : std::string(default_source);
        if (!valid) warnings.push_back(override_warning(*overrides.source, kSource.what));
    }
    for (auto [row, field] : {std::pair{&kBaseChannel, &Settings::baseChannel},
                              std::pair{&kInjectorChannel, &Settings::injectorChannel},
                              std::pair{&kAppChannel, &Settings::appChannel}}) {
        const auto& value = overrides.*row->field;
        if (!value) continue;
        const bool valid = valid_channel(value->value);
        settings.*field = valid ? value->value : std::string(kDefaultChannel);
        if (!valid) warnings.push_back(override_warning(*value, row->what));
    }
    if (overrides.installFolder) settings.library = overrides.installFolder;
    return {std::move(settings), std::move(warnings)};
}

Settings apply_launch_overrides(Settings settings, const AppEnvironment& env)
{
    // Warnings are dropped here; launch_warnings runs the same checks again to obtain them.
    return validate_settings(std::move(settings), read_launch_overrides(env), env.default_source).settings;
}

std::vector<std::string> launch_warnings(const Settings& settings, const AppEnvironment& env)
{
    return validate_settings(settings, read_launch_overrides(env), env.default_source).warnings;
}

Result<Settings> effective_settings(Launch& launch, const AppEnvironment& env)
{
    // A failure to read the current settings is returned before any override is applied.
    Settings stored = TRY(current_settings(launch));
    return apply_launch_overrides(std::move(stored), env);
}

} // namespace velko::app
