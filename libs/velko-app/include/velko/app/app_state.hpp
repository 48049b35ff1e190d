#pragma once
// The application: its managed state, its injected services and the production wiring.

#include "velko/app/app_update_iface.hpp"
#include "velko/app/host_services.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::app {

// The application's version, as the start line and the overview show it.
inline constexpr std::string_view app_version = "1.0.1";

// Set by cancel_install, cleared by install_addon, read by the install's progress sink.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The add-on ids the user chose to install from "stable" for the rest of this run.
class ChannelChoices {
public:
    // use_configured true removes the id, false inserts it.
    void set(std::string_view addon, bool use_configured);
    std::set<std::string> snapshot() const;

private:
    mutable std::mutex mutex_; // leaf lock
    std::set<std::string> addons_;
};

// The offer of the last update check.
class PendingUpdate {
public:
    void store(std::optional<OfferedUpdate> offer);
    std::optional<OfferedUpdate> clone() const;

private:
    mutable std::mutex mutex_; // leaf lock
    std::optional<OfferedUpdate> offer_;
};

// The lock of the operations that change content or settings. Only ever tried; a holder that
// leaves by an exception poisons it, and then every later try fails until the program restarts.
class OperationLock {
public:
    class Guard {
    public:
        explicit Guard(OperationLock& lock) : lock_(&lock), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        OperationLock* lock_;
        int exceptions_;
    };

    // The guard, or nothing when the lock is held or poisoned.
    std::optional<Guard> try_lock();
    bool poisoned() const { return poisoned_.load(); }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> poisoned_{false};
};

// The refusals of a failed try.
inline constexpr std::string_view operation_busy_text = "Another install or settings change is in progress";
inline constexpr std::string_view injector_start_busy_text = "Wait for the current install to finish";
inline constexpr std::string_view app_update_busy_text = "Finish or cancel the current install first";

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Everything the commands reach outside the process. Tests fill it with fakes.
struct AppServices {
    std::vector<std::string> argv;          // the program's arguments, the program first
    EnvLookup env;                          // the process environment
    std::filesystem::path config_folder;    // settings.json lives here
    std::filesystem::path log_folder;       // the log file lives here
    std::shared_ptr<WindowOps> window;      // may be null: no main window
    std::shared_ptr<Opener> opener;
    std::shared_ptr<AppUpdater> updater;    // null: NoAppUpdate
    std::function<void(int code)> exit;     // ends the program after an app update was started
    Clock clock;                            // monotonic; null: steady_clock
    Sleeper sleep;                          // null: this_thread::sleep_for
    std::chrono::milliseconds show_fallback{10'000};
};

class Application;

// The production wiring: the real environment, the user's folders ($XDG_CONFIG_HOME and
// $XDG_DATA_HOME under com.velko.installer), logging to standard output and the log file.
struct AppWiring {
    std::vector<std::string> argv;
    EnvLookup env;                          // null: the process environment
    std::shared_ptr<WindowOps> window;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<AppUpdater> updater;    // null: NoAppUpdate
    std::function<void(int code)> exit;     // null: std::exit
};

// The user's config and log folders for an environment.
std::filesystem::path config_folder(const EnvLookup& env);
std::filesystem::path log_folder(const EnvLookup& env);

// Configures the log outputs and builds the application. The setup step (run_setup) is separate,
// so the host can run it once its main window exists.
std::unique_ptr<Application> make_application(AppWiring wiring);

// Builds an application over the given services without touching the log outputs (tests).
std::unique_ptr<Application> make_application(AppServices services);

// The setup step, once, after the main window exists (hidden): reads settings.json into Launch,
// writes the start lines, fits the window to its monitor and starts the show fallback.
void run_setup(Application& app);

} // namespace velko::app
