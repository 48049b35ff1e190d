#pragma once
// The home screen's record for one simulator: the two Microsoft simulators with their detected
// installations and running flags, the install target, the free space there, and one record per
// add-on, each built on a thread of its own.

#include "velko/app/addon_status.hpp"
#include "velko/app/environment.hpp"
#include "velko/app/injector.hpp"
#include "velko/app/release_cache.hpp"
#include "velko/app/settings.hpp"
#include "velko/app/targets.hpp"
#include "velko/base/threads.hpp"
#include "velko/install/discovery.hpp"
#include "velko/install/http.hpp"
#include "velko/platform/processes.hpp"
#include "velko/platform/volumes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app {

struct SimEntry {
    Sim id = Sim::msfs2024;
    std::vector<install::SimInstall> installs;
    bool running = false;
};

struct Preflight {
    std::optional<uint64_t> freeBytes;
    bool simRunning = false;
};

struct Overview {
    std::vector<SimEntry> sims;         // always msfs2024, then msfs2020
    std::vector<AddonOverview> addons;  // catalogue order
    std::string source;
    std::string defaultSource;
    std::optional<std::string> installRoot; // the target's folder, display form
    std::optional<InstallTarget> installTarget;
    Preflight preflight;
    std::string appVersion;
};

// The machine as the overview sees it; the production wiring passes the real tables.
struct OverviewServices {
    const AppEnvironment& env;
    const platform::ProcessTable& processes;
    const platform::VolumeTable& volumes;
    InjectorLastSeen& injector;
    OverviewCaches& caches = overview_caches();
    install::HttpAgent& agent = install::http_agent();
};

// Everything the home screen shows for `sim`. Never fails: problems land in the fields. An
// exception on an add-on's thread is thrown again here as "add-on check panicked".
Overview build_overview(Sim sim, const Settings& settings, const std::set<std::string>& choices,
                        std::string_view appVersion, bool fresh, const OverviewServices& services);

// One record per catalogue entry, each on its own thread, in catalogue order. A thread that can't
// be started fails the whole call with its error, once the threads already started have ended.
std::vector<AddonOverview> check_addons(const AddonContext& context, const std::set<std::string>& choices,
                                        bool injectorRunning, const ThreadStarter& start = start_thread);

// The Community folders of every detected installation of msfs2024, then of msfs2020.
std::vector<std::filesystem::path> detect_sims(const install::EnvFolders& env);

// The compact JSON answer; a Community folder that isn't valid UTF-8 fails with
// "path contains invalid UTF-8 characters".
Result<std::string> serialize_overview(const Overview& overview);

} // namespace velko::app
