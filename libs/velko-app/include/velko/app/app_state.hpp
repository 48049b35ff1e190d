#pragma once
// The application: its managed state, its injected services and the production wiring.

#include "velko/app/app_update_iface.hpp"
#include "velko/app/environment.hpp"
#include "velko/app/host_services.hpp"
#include "velko/app/injector.hpp"
#include "velko/base/lock.hpp"
#include "velko/base/log.hpp"
#include "velko/platform/processes.hpp"
#include "velko/platform/spawn.hpp"
#include "velko/platform/volumes.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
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

// The lock of the operations that change content or settings. Only ever tried; a holder that
// leaves by an exception poisons it, and then every later try fails until the program restarts.
class OperationLock {
public:
    using Guard = PoisonableMutex::Guard;
    // The guard, or nothing when the lock is held or poisoned.
    std::optional<Guard> try_lock()
    {
        auto guard = mutex_.try_lock();
        if (!guard) return std::nullopt;
        return std::optional<Guard>(std::move(*guard));
    }
    bool poisoned() const { return mutex_.is_poisoned(); }

private:
    PoisonableMutex mutex_;
};

// The refusals of a failed try.
inline constexpr std::string_view operation_busy_text = "Another install or settings change is in progress";
inline constexpr std::string_view injector_start_busy_text = "Wait for the current install to finish";
inline constexpr std::string_view app_update_busy_text = update::kUpdateBusySentence;

using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Everything the commands reach outside the process. Tests fill it with fakes; what is left null
// is the real thing.
struct AppServices {
    AppEnvironment env;                                   // arguments, variables, config folder, default source
    Result<std::filesystem::path> log_folder = Error("no app log folder");
    std::shared_ptr<WindowOps> window;                    // null: no main window
    std::shared_ptr<Opener> opener;                       // null: nothing can open folders
    AppUpdateServices update;                             // empty members: the real ones
    std::shared_ptr<const platform::ProcessTable> processes; // null: /proc
    std::shared_ptr<const platform::VolumeTable> volumes;    // null: the mount table
    std::shared_ptr<platform::ProgramStarter> starter;       // null: posix_spawn
    std::uint16_t injector_port = kInjectorStopPort;
    std::function<void(int code)> exit;                   // null: flush and _Exit
    Clock clock;                                          // monotonic; null: steady_clock
    Sleeper sleep;                                        // null: this_thread::sleep_for
    std::chrono::milliseconds show_fallback{10'000};
};

// What the desktop host (or velko-invoke) hands the production wiring.
struct AppWiring {
    std::vector<std::string> argv;          // the program's arguments, its own path first
    install::EnvLookup env;                 // null: the process environment
    std::shared_ptr<WindowOps> window;      // null: no window (velko-invoke)
    std::shared_ptr<Opener> opener;
    std::function<void(int code)> exit;     // null: flush and _Exit
    log::Console console = log::Console::standard_output; // where the log's console copy goes
};

// $XDG_DATA_HOME/com.velko.installer/logs (else ~/.local/share/...); fails when neither gives an
// absolute folder.
Result<std::filesystem::path> xdg_log_folder(const install::EnvLookup& env);

} // namespace velko::app
