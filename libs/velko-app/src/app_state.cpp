#include "application.hpp"

#include "velko/base/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>

namespace velko::app {

void ChannelChoices::set(std::string_view addon, bool use_configured)
{
    std::lock_guard lock(mutex_);
    if (use_configured) addons_.erase(std::string(addon));
    else addons_.insert(std::string(addon));
}

std::set<std::string> ChannelChoices::snapshot() const
{
    std::lock_guard lock(mutex_);
    return addons_;
}

void PendingUpdate::store(std::optional<OfferedUpdate> offer)
{
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
}

std::optional<OfferedUpdate> PendingUpdate::clone() const
{
    std::lock_guard lock(mutex_);
    return offer_;
}

std::optional<OperationLock::Guard> OperationLock::try_lock()
{
    if (held_.exchange(true)) return std::nullopt;
    if (poisoned_.load()) {
        held_.store(false);
        return std::nullopt;
    }
    return Guard(*this);
}

OperationLock::Guard::~Guard()
{
    if (!lock_) return;
    // Leaving by an exception means the operation stopped half-way: nothing may trust the lock again.
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_.store(true);
    lock_->held_.store(false);
}

Application::Application(AppServices s) : services(std::move(s))
{
    if (!services.updater) services.updater = std::make_shared<NoAppUpdate>();
    if (!services.env) services.env = [](std::string_view) { return std::optional<std::string>(); };
    if (!services.exit) services.exit = [](int code) { std::exit(code); };
}

namespace {

std::optional<std::string> process_env(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// $<var>, else $HOME/<fallback>, as the XDG base-directory rules say; relative values are ignored.
std::filesystem::path xdg_folder(const EnvLookup& env, std::string_view var, std::string_view fallback)
{
    if (auto value = env(var); value && !value->empty() && std::filesystem::path(*value).is_absolute())
        return std::filesystem::path(*value);
    const std::string home = env("HOME").value_or("");
    return std::filesystem::path(home.empty() ? "/" : home) / fallback;
}

constexpr std::string_view app_id = "com.velko.installer";

} // namespace

std::filesystem::path config_folder(const EnvLookup& env)
{
    return xdg_folder(env, "XDG_CONFIG_HOME", ".config") / app_id;
}

std::filesystem::path log_folder(const EnvLookup& env)
{
    return xdg_folder(env, "XDG_DATA_HOME", ".local/share") / app_id / "logs";
}

std::unique_ptr<Application> make_application(AppServices services)
{
    return std::make_unique<Application>(std::move(services));
}

std::unique_ptr<Application> make_application(AppWiring wiring)
{
    AppServices services;
    services.env = wiring.env ? std::move(wiring.env) : EnvLookup(process_env);
    services.argv = std::move(wiring.argv);
    services.config_folder = config_folder(services.env);
    services.log_folder = log_folder(services.env);
    services.window = std::move(wiring.window);
    services.opener = std::move(wiring.opener);
    services.updater = std::move(wiring.updater);
    services.exit = std::move(wiring.exit);
    if (auto outputs = log::standard_outputs(services.log_folder)) {
        log::set_outputs(std::move(*outputs));
    } else {
        // Without the file the program still logs to standard output.
        log::set_outputs({std::make_shared<spdlog::sinks::stdout_sink_mt>()});
        std::fprintf(stderr, "Velko Installer: the log file can't be opened: %s\n", outputs.error().message().c_str());
    }
    return make_application(std::move(services));
}

} // namespace velko::app
