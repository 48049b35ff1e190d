#pragma once
// The Zudodov Adaduzoz and the simulators as running programs: finding them in the process list,
// asking the Zudodov Adaduzoz to stop through its local endpoint, and remembering whether it was
// last seen running so that starts and stops made outside this app are logged.

#include "velko/app/catalogue.hpp"
#include "velko/base/error.hpp"
#include "velko/platform/processes.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app {

inline constexpr std::string_view kInjectorExe = install::kInjectorProgram;
inline constexpr uint16_t kInjectorStopPort = 42888;

// "FlightSimulator2024.exe", "FlightSimulator.exe", "X-Plane.exe".
std::string_view sim_executable(Sim sim);

// How a process's executable name is compared with a wanted one.
enum class NameMatch {
    exact,            // byte for byte
    ascii_ci,         // ASCII letters without regard to case, everything else exactly
    unicode_ci,       // both sides lower-cased with full Unicode case mapping
};
bool name_matches(std::string_view process_name, std::string_view wanted, NameMatch match);
// Some process of the snapshot runs `exe`.
bool snapshot_has(std::span<const platform::ProcessInfo> snapshot, std::string_view exe,
                  NameMatch match);

// Some process of a fresh snapshot runs an executable named `exe`, letter case aside.
bool process_running(const platform::ProcessTable& table, std::string_view exe);

// The short names of the given simulators whose executable runs, in the given order (a fresh
// snapshot for each).
std::vector<std::string> running_sims(const platform::ProcessTable& table, std::span<const Sim> sims);

// The stop request, exactly as sent: "GET /kill HTTP/1.1" with a Host line naming the port.
std::string injector_stop_request(uint16_t port);

struct StopTimeouts {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds write{2000};
    std::chrono::milliseconds read{2000};
};

// Sends the stop request to 127.0.0.1:`port` and reads once (ignored). Fails only with the
// connection's, the time-out setting's or the write's system error; once written it succeeds.
Status stop_injector_http(uint16_t port = kInjectorStopPort, const StopTimeouts& timeouts = {});

// The Zudodov Adaduzoz's last observed state. One per process, owned by the application state.
class InjectorLastSeen {
public:
    enum class State { unknown, running, notRunning };

    // Records an observation and logs, under velko_installer::overview, a change made outside
    // this app (or "already running" at the first observation).
    void note(bool running);
    // Sets the state after this app started or stopped it; logs nothing.
    void set(bool running);
    State get() const;

private:
    mutable std::mutex mutex_;
    State state_ = State::unknown;
};

inline void note_injector_running(InjectorLastSeen& last_seen, bool running) { last_seen.note(running); }

// The body of the injector_running query: a fresh look, recorded as an observation.
bool injector_running_probe(const platform::ProcessTable& table, InjectorLastSeen& last_seen);

// The program's path in its package folder.
std::filesystem::path injector_executable(const std::filesystem::path& injector_folder);

// Passes a started process id through; a failed start becomes "Couldn't start {}" (the
// executable's path) over the system error.
Result<int> injector_start_error(Result<int> started, const std::filesystem::path& injector_folder);

} // namespace velko::app
