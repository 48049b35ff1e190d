// overview and the settings commands.
#include "commands.hpp"

#include "velko/app/dev_channels.hpp"
#include "velko/app/launch_overrides.hpp"
#include "velko/app/locations.hpp"
#include "velko/app/overview.hpp"
#include "velko/install/source.hpp"

namespace velko::app {
namespace {

// A Settings record from the "settings" argument, read by settings.json's own rules.
Result<Settings> parse_settings_arg(Call& call)
{
    // The argument is turned back into compact JSON text so parse_settings reads it as it reads
    // settings.json, with the environment's default source.
    const std::string text = TRY(call.args.value_json("settings"));
    Result<Settings> settings = parse_settings(text, call.app.env().default_source);
    // A parse error becomes "invalid args `settings` for command `<name>`: <reason>".
    if (!settings) return call.args.invalid("settings", settings.error().message());
    return settings;
}

} // namespace

Answer overview(Call& call)
{
    const std::string sim_key = TRY(call.args.text("sim"));
    const bool fresh = TRY(call.args.boolean("fresh"));
    const Sim sim = TRY(command_sim(sim_key));
    // The snapshot is taken before settings are loaded and is passed on to build_overview.
    const std::set<std::string> choices = call.app.channel_choices.snapshot();
    Application& app = call.app;
    Result<Settings> settings = app.effective_settings();
    // This command writes its own failure line and passes the error on, without going through
    // logged_failure.
    if (!settings) {
        log::get(log::commands).error("Overview could not load settings: {}", settings.error().message());
        return settings.error();
    }
    const OverviewServices services{app.env(), app.processes(), app.volumes(), app.injector_last_seen,
                                    app.overview_caches};
    return serialize_overview(build_overview(sim, *settings, choices, app_version, fresh, services));
}

Answer get_settings(Call& call)
{
    Application& app = call.app;
    // The stored settings, not the effective ones: overrides are applied only to compute
    // locations, and saved carries the record as stored.
    const Settings stored = TRY(current_settings(app.launch()));
    SettingsView view;
    view.locations = settings_locations(apply_launch_overrides(stored, app.env()), app.env());
    view.launchWarnings = launch_warnings(stored, app.env());
    view.activeOverrides = active_overrides(read_launch_overrides(app.env()));
    view.defaultSource = app.env().default_source;
    view.saved = stored;
    return serialize_settings_view(view);
}

Answer preview_settings(Call& call)
{
    const Settings settings = TRY(parse_settings_arg(call));
    const AppEnvironment& env = call.app.env();
    // Nothing is stored; the locations are computed as get_settings does, but for the record sent
    // in.
    return to_json_text(to_json(settings_locations(apply_launch_overrides(settings, env), env)));
}

Answer save_settings(Call& call)
{
    const Settings settings = TRY(parse_settings_arg(call));
    Application& app = call.app;
    // Arguments are parsed before the lock is tried, so a malformed record fails even while
    // another operation runs.
    const auto body = [&]() -> Status {
        std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
        if (!guard) return Error(std::string(operation_busy_text));
        return store_settings(app.launch(), app.settings_app(), settings);
    };
    return logged_failure("Settings save failed: ", null_or(body()));
}

Answer save_developer_channels(Call& call)
{
    const std::string base = TRY(call.args.text("baseChannel"));
    const std::string injector = TRY(call.args.text("injectorChannel"));
    const std::string app_channel = TRY(call.args.text("appChannel"));
    const DeveloperChannels channels = developer_channels(base, injector, app_channel);
    // Names are checked before the lock is tried and before any source is reached.
    TRY(valid_channel_name(channels));

    Application& app = call.app;
    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(operation_busy_text));
    const Settings settings = TRY(app.effective_settings());
    // Each probe names a channel, where it is looked up and how; the references point at locals
    // that outlive the loop.
    struct Probe {
        std::string_view label;
        const std::string& name;
        const std::string& place;
        std::function<Result<bool>()> exists;
    };
    const std::string& source = settings.source;
    const std::string& default_source = app.env().default_source;
    // Base Models and Injector channels are looked up in the settings' source, the installer
    // channel in the environment's default source.
    const Probe probes[] = {
        {"Base Models", channels.baseChannel, source,
         [&] { return install::channel_exists(source, kBaseModelsId, channels.baseChannel); }},
        {"Injector", channels.injectorChannel, source,
         [&] { return install::channel_exists(source, kInjectorId, channels.injectorChannel); }},
        {"Installer", channels.appChannel, default_source,
         [&] {
             return install::source_has_file(default_source, update::channel_file_path(channels.appChannel));
         }},
    };
    for (const Probe& probe : probes) {
        // An empty name is not looked up.
        if (probe.name.empty()) continue;
        const Result<bool> found = probe.exists();
        // A failed lookup and a missing channel give different messages: an unreachable source
        // says to check the connection, while a lookup that answers false says to check the name.
        if (!found)
            return Error::msg("Could not reach {} to check the {} channel \"{}\". Check your connection and try again.",
                              probe.place, probe.label, probe.name);
        if (!*found)
            return Error::msg("The {} channel \"{}\" was not found at {}. Check the name and try again.", probe.label,
                              probe.name, probe.place);
    }
    // Stored only once every named channel was found, with the operation lock still held.
    return null_or(store_developer_channels(app.launch(), app.settings_app(), channels));
}

} // namespace velko::app
