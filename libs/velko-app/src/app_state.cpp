/*
 * Sets up the state the commands share. ChannelChoices keeps, under a mutex, the add-ons that skip
 * their configured channel. Application fills in a default for each service left empty and loads
 * settings lazily, once. make_application, given process wiring, splits off the program path from
 * the arguments, finds config and log folders from XDG variables, and sets the log outputs before
 * building the application.
 */
#include "velko/app/application.hpp"
#include "velko/app/launch_overrides.hpp"
#include "velko/base/log.hpp"

#include <cstdio>
#include <cstdlib>

namespace velko::app {

// The set holds add-ons that do not use their configured channel, so choosing the configured
// channel removes the entry; repeats change nothing.
void ChannelChoices::set(std::string_view addon, bool use_configured)
{
    std::lock_guard lock(mutex_);
    if (use_configured) addons_.erase(std::string(addon));
    else addons_.insert(std::string(addon));
}

std::set<std::string> ChannelChoices::snapshot() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers read it without holding the lock.
    return addons_;
}

// The overview caches use the injected clock when one is given, otherwise steady_clock.
Application::Application(AppServices s) : services(std::move(s)), overview_caches(services.clock ? services.clock : MonotonicClock([] {
    return std::chrono::steady_clock::now();
}))
{
    // With no lookup given, every variable reads as unset.
    if (!services.env.variable) services.env.variable = [](const char*) { return std::optional<std::string>(); };
    if (!services.processes) services.processes = std::make_shared<platform::SystemProcessTable>();
    if (!services.volumes) services.volumes = std::make_shared<platform::SystemVolumeTable>();
    if (!services.starter) services.starter = std::make_shared<platform::SystemProgramStarter>();
    // Ends at once: the installer that replaces this program is already running, and other
    // commands' threads must not meet static objects being destroyed. Log lines are flushed as
    // they are written.
    if (!services.exit) services.exit = [](int code) {
        // std::_Exit flushes no C streams and runs no static destructors, so every open output
        // stream is flushed first.
        std::fflush(nullptr);
        std::_Exit(code);
    };
}

Launch& Application::launch()
{
    // Concurrent callers wait for the single load, and the reference stays valid while the
    // Application lives. If the load throws, std::call_once lets a later call try again.
    std::call_once(launch_once_, [this] { launch_ = std::make_unique<Launch>(load_settings(settings_app())); });
    return *launch_;
}

Result<Settings> Application::effective_settings() { return app::effective_settings(launch(), services.env); }

Result<std::filesystem::path> xdg_log_folder(const install::EnvLookup& env)
{
    // A variable counts only when set, non-empty and absolute. Example: XDG_DATA_HOME="data" and
    // HOME="/home/u" give /home/u/.local/share/com.velko.installer/logs.
    const auto absolute = [&](const char* name) -> std::optional<std::filesystem::path> {
        std::optional<std::string> value = env(name);
        if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
        return std::filesystem::path(*value);
    };
    if (auto data = absolute("XDG_DATA_HOME")) return *data / "com.velko.installer" / "logs";
    if (auto home = absolute("HOME")) return *home / ".local" / "share" / "com.velko.installer" / "logs";
    return Error("no app log folder: neither XDG_DATA_HOME nor HOME names an absolute folder");
}

std::unique_ptr<Application> make_application(AppServices services)
{
    return std::make_unique<Application>(std::move(services));
}

std::unique_ptr<Application> make_application(AppWiring wiring)
{
    AppServices services;
    // The default lookup reads the process environment and copies each value into a string.
    install::EnvLookup variable = wiring.env ? std::move(wiring.env) : install::EnvLookup([](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    // The first argument is the program path: it is left out of the command arguments and becomes
    // the update program below.
    if (!wiring.argv.empty()) services.env.arguments.assign(wiring.argv.begin() + 1, wiring.argv.end());
    services.env.config_folder = xdg_config_folder(variable);
    services.env.variable = variable;
    services.log_folder = xdg_log_folder(variable);
    services.window = std::move(wiring.window);
    services.opener = std::move(wiring.opener);
    if (!wiring.argv.empty()) services.update.program = wiring.argv.front();
    services.exit = std::move(wiring.exit);

    // A missing log folder passes its error on, so one branch below handles both failures.
    Result<std::vector<spdlog::sink_ptr>> outputs = services.log_folder
                                                        ? log::standard_outputs(*services.log_folder, wiring.console)
                                                        : Result<std::vector<spdlog::sink_ptr>>(services.log_folder.error());
    if (outputs) {
        log::set_outputs(std::move(*outputs));
    } else {
        // Without the file the program still logs to its console.
        log::set_outputs({log::console_output(wiring.console)});
        // Logged after the console output is set, so the message reaches the console.
        log::get(log::app).error("The log file can't be opened: {}", outputs.error().message());
    }
    return make_application(std::move(services));
}

} // namespace velko::app
