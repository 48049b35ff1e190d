/*
 * Detects running simulators and the injector by process name, and stops the injector with an HTTP
 * request over loopback. It also tracks the injector's last seen state so that starts and stops
 * made outside the app are logged. injector_running_probe takes one process-table snapshot and
 * feeds the result to InjectorLastSeen::note. set records a state without logging, and all three
 * state methods lock the same mutex.
 */
#include "velko/app/injector.hpp"

#include "velko/app/log_targets.hpp"
#include "velko/app/text.hpp"
#include "velko/base/text.hpp"
#include "velko/install/folders.hpp"
#include "velko/platform/fs.hpp"
#include "velko/platform/loopback.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velko::app {
// Maps each sim to its process image name. A value outside the enum gives an empty view, which
// can't match any real process name.
std::string_view sim_executable(Sim sim)
{
    switch (sim) {
    case Sim::msfs2024: return "FlightSimulator2024.exe";
    case Sim::msfs2020: return "FlightSimulator.exe";
    case Sim::xplane12: return "X-Plane.exe";
    }
    return {};
}

bool name_matches(std::string_view process_name, std::string_view wanted, NameMatch match)
{
    switch (match) {
    case NameMatch::exact: return process_name == wanted;
    case NameMatch::ascii_ci: return equals_ascii_ci(process_name, wanted);
    // Both sides are lowered before comparing, so case differences outside ASCII also match.
    case NameMatch::unicode_ci: return unicode_lower(process_name) == unicode_lower(wanted);
    }
    return false;
}

bool snapshot_has(std::span<const platform::ProcessInfo> snapshot, std::string_view exe, NameMatch match)
{
    if (match == NameMatch::unicode_ci) {
        // Lower the wanted name once, not once per process.
        const std::string wanted = unicode_lower(exe);
        return std::any_of(snapshot.begin(), snapshot.end(),
                           [&](const auto& p) { return unicode_lower(p.name) == wanted; });
    }
    return std::any_of(snapshot.begin(), snapshot.end(),
                       [&](const auto& p) { return name_matches(p.name, exe, match); });
}

bool process_running(const platform::ProcessTable& table, std::string_view exe)
{
    // Process lookups always use the Unicode case-insensitive match, so a name that differs from
    // the expected one only in letter case still counts as running.
    return snapshot_has(table.snapshot(), exe, NameMatch::unicode_ci);
}

std::vector<std::string> running_sims(const platform::ProcessTable& table, std::span<const Sim> sims)
{
    std::vector<std::string> out;
    // The output follows the order of sims and lists short names only for the sims that are
    // running.
    for (Sim sim : sims)
        if (process_running(table, sim_executable(sim))) out.emplace_back(install::sim_short_name(sim));
    return out;
}

std::string injector_stop_request(uint16_t port)
{
    // A minimal HTTP/1.1 request for /kill. Connection: close asks the server to end the
    // connection after its reply.
    return fmt::format("GET /kill HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
}

Status stop_injector_http(uint16_t port, const StopTimeouts& timeouts)
{
    // Each stage has its own timeout, and any failure to connect, set a timeout or write is
    // returned. For example, with nothing listening on the port, this fails at connect.
    platform::LoopbackConnection conn = TRY(platform::LoopbackConnection::connect(port, timeouts.connect));
    TRY(conn.set_write_timeout(timeouts.write));
    TRY(conn.set_read_timeout(timeouts.read));
    TRY(conn.write_all(injector_stop_request(port)));
    // The reply says nothing we act on; the program ending is what counts.
    (void)conn.read_some(256);
    return ok();
}

void InjectorLastSeen::note(bool running)
{
    std::lock_guard lock(mutex_);
    const State seen = running ? State::running : State::notRunning;
    const char* line = nullptr;
    // Only transitions are logged: a first sighting while it is already running, and changes
    // between running and not running. Going from unknown to not running logs nothing.
    if (state_ == State::unknown && running) line = "Zudodov Adaduzoz is already running";
    else if (state_ == State::running && !running)
        line = "Zudodov Adaduzoz is no longer running (closed outside this app)";
    else if (state_ == State::notRunning && running)
        line = "Zudodov Adaduzoz is running (started outside this app)";
    if (line) logger("velko_installer::overview")->info(line);
    // The state is updated even when nothing is logged, so the next call compares against this
    // result.
    state_ = seen;
}

void InjectorLastSeen::set(bool running)
{
    std::lock_guard lock(mutex_);
    // A following note with the same state finds no transition and therefore logs nothing.
    state_ = running ? State::running : State::notRunning;
}

InjectorLastSeen::State InjectorLastSeen::get() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

bool injector_running_probe(const platform::ProcessTable& table, InjectorLastSeen& last_seen)
{
    const bool running = process_running(table, kInjectorExe);
    last_seen.note(running);
    return running;
}

std::filesystem::path injector_executable(const std::filesystem::path& injector_folder)
{
    return injector_folder / kInjectorExe;
}

Result<int> injector_start_error(Result<int> started, const std::filesystem::path& injector_folder)
{
    // A failed start gains the executable's displayed path as context; a success passes through
    // unchanged.
    return std::move(started).context("Couldn't start {}",
                                      platform::display(injector_executable(injector_folder)));
}

} // namespace velko::app
