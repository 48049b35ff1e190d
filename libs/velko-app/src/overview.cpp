/*
 * Gathers what the front end shows for one chosen simulator: the installs and running state of
 * each listed simulator, the state of every add-on, and a preflight of free space and whether that
 * simulator runs. build_overview takes one process snapshot and uses it for the injector and all
 * running checks. It then resolves the install target, and check_addons checks each add-on on its
 * own thread. serialize_overview turns the result into compact JSON and fails as a whole when an
 * install path isn't valid UTF-8.
 */
#include "velko/app/overview.hpp"

#include "velko/app/foreign.hpp"
#include "velko/app/links.hpp"
#include "velko/base/text.hpp"
#include "velko/install/folders.hpp"

#include <exception>
#include <stdexcept>
#include <thread>

namespace velko::app {
namespace fs = std::filesystem;

namespace {

constexpr Sim kListedSims[] = {Sim::msfs2024, Sim::msfs2020};

bool sim_running(const std::vector<platform::ProcessInfo>& snapshot, Sim sim)
{
    // The simulators' names are compared exactly; only the injector's ignores letter case.
    return snapshot_has(snapshot, sim_executable(sim), NameMatch::exact);
}

// No value when the install target failed or the Base Models folder can't be resolved; otherwise
// the space on that folder's volume in the given table.
std::optional<uint64_t> free_bytes(const Result<InstallTarget>& target, const platform::VolumeTable& volumes)
{
    if (!target) return std::nullopt;
    // Always measured at the Base Models folder, which decides where both add-ons go.
    const auto folder = resolve_folder(target->path / kBaseModelsId);
    if (!folder) return std::nullopt;
    return available_space(folder->folder, volumes);
}

// Fails rather than replacing bad bytes, so one such install makes serialize_overview fail
// entirely.
Result<nlohmann::ordered_json> sim_install_json(const install::SimInstall& install)
{
    // The folder goes out exactly as found, so it must already be text.
    if (!is_valid_utf8(install.community.native())) return Error("path contains invalid UTF-8 characters");
    nlohmann::ordered_json j{{"sim", install::sim_key(install.sim)},
                             {"edition", install::edition_key(install.edition)},
                             {"community", install.community.native()},
                             {"communityExists", install.communityExists}};
    if (install.client) j["client"] = *install.client;
    return j;
}

Result<nlohmann::ordered_json> sim_entry_json(const SimEntry& entry)
{
    nlohmann::ordered_json installs = nlohmann::ordered_json::array();
    for (const auto& install : entry.installs) installs.push_back(TRY(sim_install_json(install)));
    return nlohmann::ordered_json{{"id", sim_key(entry.id)},
                                  {"shortName", sim_short_name(entry.id)},
                                  {"name", sim_name(entry.id)},
                                  {"installs", std::move(installs)},
                                  {"running", entry.running}};
}

} // namespace

// Each add-on in kAddons gets its own thread from start, and each thread writes only its own index
// of records and failures, so no element is shared. A check that throws is caught on its thread
// and reported after all joins as a generic runtime_error. If start itself throws, no more threads
// are started, the running ones are joined, and the start error is rethrown.
std::vector<AddonOverview> check_addons(const AddonContext& context, const std::set<std::string>& choices,
                                        bool injectorRunning, const ThreadStarter& start)
{
    std::vector<AddonOverview> records(kAddons.size());
    std::vector<std::exception_ptr> failures(kAddons.size());
    std::vector<std::thread> threads;
    // Room for every thread first: one that started and then found no place would end the program.
    threads.reserve(kAddons.size());
    std::exception_ptr not_started;
    for (size_t i = 0; i < kAddons.size() && !not_started; ++i) {
        try {
            threads.push_back(start([&, i] {
                try {
                    const Addon& addon = kAddons[i];
                    // An add-on counts as not chosen when its id is missing from choices.
                    records[i] = addon_overview(addon, context, !choices.contains(std::string(addon.id)));
                    records[i].injectorRunning = addon.id == kInjectorId && injectorRunning;
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            }));
        } catch (...) {
            // The threads already running use this frame: they are waited for before the error leaves.
            not_started = std::current_exception();
        }
    }
    // Every thread is joined before any error leaves, because the lambdas capture records,
    // failures and the arguments by reference.
    for (auto& t : threads) t.join();
    if (not_started) std::rethrow_exception(not_started);
    for (const auto& failure : failures)
        if (failure) throw std::runtime_error("add-on check panicked");
    return records;
}

Overview build_overview(Sim sim, const Settings& settings, const std::set<std::string>& choices,
                        std::string_view appVersion, bool fresh, const OverviewServices& services)
{
    const install::EnvFolders env = env_folders(services.env);
    const std::vector<platform::ProcessInfo> snapshot = services.processes.snapshot();
    const bool injector_running = snapshot_has(snapshot, kInjectorExe, NameMatch::ascii_ci);
    services.injector.note(injector_running);

    Overview out;
    // Both listed simulators appear whatever sim was chosen, each with its installs and its
    // running state from the same snapshot.
    for (Sim listed : kListedSims) out.sims.push_back({listed, install::find_sim_installs(listed, env), sim_running(snapshot, listed)});

    const Result<InstallTarget> target = resolve_install_target(settings, sim, env_folders(services.env));
    const std::optional<Sim> other = other_sim(sim);
    // False when the chosen simulator has no other one.
    const bool other_running = other && sim_running(snapshot, *other);

    const AddonContext context{settings, sim, target, other_running, fresh, services.env, services.caches, services.agent};
    out.addons = check_addons(context, choices, injector_running);

    out.source = settings.source;
    out.defaultSource = services.env.default_source;
    if (target) {
        out.installRoot = install::display_path(target->path);
        out.installTarget = *target;
    }
    out.preflight = {free_bytes(target, services.volumes), sim_running(snapshot, sim)};
    out.appVersion = std::string(appVersion);
    return out;
}

// Returns the Community folder of every install of both listed simulators, whether or not that
// folder exists; check_folders compares chosen folders against these.
std::vector<fs::path> detect_sims(const install::EnvFolders& env)
{
    std::vector<fs::path> folders;
    for (Sim sim : kListedSims)
        for (const auto& install : install::find_sim_installs(sim, env)) folders.push_back(install.community);
    return folders;
}

Result<std::string> serialize_overview(const Overview& o)
{
    nlohmann::ordered_json sims = nlohmann::ordered_json::array();
    for (const SimEntry& entry : o.sims) sims.push_back(TRY(sim_entry_json(entry)));
    nlohmann::ordered_json addons = nlohmann::ordered_json::array();
    for (const AddonOverview& addon : o.addons) addons.push_back(to_json(addon));
    nlohmann::ordered_json j;
    j["sims"] = std::move(sims);
    j["addons"] = std::move(addons);
    j["source"] = o.source;
    j["defaultSource"] = o.defaultSource;
    j["installRoot"] = o.installRoot ? nlohmann::ordered_json(*o.installRoot) : nlohmann::ordered_json(nullptr);
    j["installTarget"] = o.installTarget ? TRY(install_target_json(*o.installTarget)) : nlohmann::ordered_json(nullptr);
    j["preflight"] = {{"freeBytes", o.preflight.freeBytes ? nlohmann::ordered_json(*o.preflight.freeBytes)
                                                          : nlohmann::ordered_json(nullptr)},
                      {"simRunning", o.preflight.simRunning}};
    j["appVersion"] = o.appVersion;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace velko::app
