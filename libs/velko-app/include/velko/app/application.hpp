#pragma once
// The application: built once at start-up, shared by every command.

#include "velko/app/app_state.hpp"
#include "velko/app/blocking_pool.hpp"
#include "velko/app/environment.hpp"
#include "velko/app/injector.hpp"
#include "velko/app/release_cache.hpp"
#include "velko/app/settings.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace velko::app {

class Application {
public:
    explicit Application(AppServices services);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    // Cancels a running install and waits for the commands still running.
    ~Application() { cancel->store(true); }

    std::chrono::steady_clock::time_point now() const
    {
        return services.clock ? services.clock() : std::chrono::steady_clock::now();
    }
    void sleep(std::chrono::milliseconds d) const
    {
        if (services.sleep) services.sleep(d);
        else std::this_thread::sleep_for(d);
    }
    const platform::ProcessTable& processes() const { return *services.processes; }
    const platform::VolumeTable& volumes() const { return *services.volumes; }
    const AppEnvironment& env() const { return services.env; }
    SettingsApp settings_app() { return {services.env, settings_lock}; }

    // Launch: loaded by the setup step (or by the first command that needs it, in tests).
    Launch& launch();
    // The stored settings with the launch overrides applied, or the stored load error.
    Result<Settings> effective_settings();

    AppServices services;
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    ChannelChoices channel_choices;
    PendingUpdate pending_update;
    OperationLock operation_lock;
    SettingsFileLock settings_lock;
    InjectorLastSeen injector_last_seen;
    OverviewCaches overview_caches;

private:
    std::once_flag launch_once_;
    std::unique_ptr<Launch> launch_;

public:
    // Last member: destroyed first, so the commands still running find everything above intact.
    BlockingPool pool;
};

// The production wiring: the real environment and machine, settings in $XDG_CONFIG_HOME, the log
// to standard output and to the rotating file in the log folder. run_setup comes separately, once
// the host's main window exists.
std::unique_ptr<Application> make_application(AppWiring wiring);

// An application over the given services; the log outputs are left as they are (tests).
std::unique_ptr<Application> make_application(AppServices services);

// The setup step, once, after the main window exists (hidden): reads settings.json into Launch,
// writes the start lines, fits the window to its monitor and starts the 10 s show fallback.
void run_setup(Application& app);

} // namespace velko::app
