/*
 * Builds the status report of one add-on for one simulator and turns it into JSON. addon_overview
 * runs a fixed order of steps: install target, cross-sim link, resolved folder, the injector's
 * early file check, the partial-install flag, then quick_file_check, which fetches the release on
 * the calling thread while a second thread reads the install record and finds damaged units. The
 * record read and its repair set are kept and reused by later steps. A record read that found
 * nothing is read again before use. From the release and the record with damaged units removed, it
 * plans an install and derives sizes, counts and the status. Each early return leaves the
 * remaining fields at their defaults.
 */
#include "velko/app/addon_status.hpp"

#include "velko/app/foreign.hpp"
#include "velko/app/injector.hpp"
#include "velko/app/quick_check.hpp"
#include "velko/install/adopt.hpp"
#include "velko/install/folders.hpp"
#include "velko/install/state_file.hpp"
#include "velko/install/uninstall.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/platform/fs.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace velko::app {
namespace fs = std::filesystem;
using manifest::InstallState;
using manifest::Release;
using manifest::Unit;

namespace {


nlohmann::ordered_json optional_json(const std::optional<std::string>& text)
{
    // An absent value becomes JSON null rather than a missing key, so every key of the report is
    // always present.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

void add_problem(AddonOverview& out, std::string_view problem)
{
    // The first problem sets the error, and an empty error counts as none; later problems are
    // appended after "; ", so "A" then "B" gives "A; B".
    if (!out.error || out.error->empty())
        out.error = std::string(problem);
    else
        *out.error += fmt::format("; {}", problem);
}

uint64_t recorded_bytes(const InstallState& state)
{
    // Adds the recorded size of every file of every unit in the record, using saturating_add at
    // each step.
    uint64_t total = 0;
    for (const auto& [id, unit] : state.units)
        for (const auto& file : unit.files) total = manifest::saturating_add(total, file.size);
    return total;
}

uint64_t installed_size_of(const std::vector<const Unit*>& units)
{
    uint64_t total = 0;
    for (const Unit* u : units) total = manifest::saturating_add(total, manifest::installed_size(*u));
    return total;
}

// The bool result is added as 0 or 1 to the livery counts below.
bool is_livery(const Unit& unit) { return unit.kind == manifest::UnitKind::livery; }

// The record with the units that need repair taken out, so planning fetches them again.
InstallState planning_record(const InstallState& record, const std::set<std::string>& repair)
{
    // Works on a copy, so the caller's record is unchanged; ids in `repair` that the record lacks
    // are simply not erased.
    InstallState planning = record;
    for (const std::string& id : repair) planning.units.erase(id);
    return planning;
}

void fill_release_counts(AddonOverview& out, const Release& release)
{
    out.latestVersion = release.version;
    out.modelsTotal = manifest::totals_by_model(release).size();
    out.liveriesTotal = 0;
    for (const Unit& u : release.units) out.liveriesTotal += is_livery(u);
}

void fill_installed_counts(AddonOverview& out, const Release& release, const InstallState& record)
{
    // A set, so a model shared by several installed units counts once; units without a model add
    // nothing. The views point into `release`, which outlives the set.
    std::set<std::string_view> models;
    for (const Unit& u : release.units) {
        if (!record.units.contains(u.id)) continue;
        if (u.model) models.insert(*u.model);
        // Adds onto the existing liveriesInstalled value instead of resetting it.
        out.liveriesInstalled += is_livery(u);
    }
    out.modelsInstalled = models.size();
}

void fill_record_fields(AddonOverview& out, const InstallState& record)
{
    out.installedVersion = record.version;
    out.installedBytes = recorded_bytes(record);
    // A record without a channel is reported as the default channel.
    out.installedChannel = record.channel.value_or(std::string(kDefaultChannel));
}

std::vector<OptionalSet> optional_sets(const Release& release, const InstallState* planning,
                                       const InstallState* record)
{
    std::vector<OptionalSet> sets;
    // One entry per set from totals_by_set; for each, every unit of the release is scanned for
    // that set name.
    for (const auto& [name, totals] : manifest::totals_by_set(release)) {
        OptionalSet set{std::string(name), totals.liveries};
        for (const Unit& u : release.units) {
            if (u.set != name) continue;
            // A unit already in the planning record (installed and not damaged) counts as
            // installed; any other unit counts toward both download and install bytes. With no
            // planning record, every unit of the set counts as still to fetch.
            if (planning && planning->units.contains(u.id)) {
                set.installedBytes = manifest::saturating_add(set.installedBytes, manifest::installed_size(u));
            } else {
                set.downloadBytes = manifest::saturating_add(set.downloadBytes, u.blob.size);
                set.installBytes = manifest::saturating_add(set.installBytes, manifest::installed_size(u));
            }
        }
        // Only a set named in the record's selection is marked; with no record, none is.
        set.selected = record && record->selection.sets.contains(set.id);
        sets.push_back(std::move(set));
    }
    return sets;
}

} // namespace

std::string_view addon_status_word(AddonStatus status)
{
    switch (status) {
    case AddonStatus::notConfigured: return "notConfigured";
    case AddonStatus::locationRequired: return "locationRequired";
    case AddonStatus::unavailable: return "unavailable";
    case AddonStatus::offline: return "offline";
    case AddonStatus::notInstalled: return "notInstalled";
    case AddonStatus::unmanaged: return "unmanaged";
    case AddonStatus::needsRepair: return "needsRepair";
    case AddonStatus::upToDate: return "upToDate";
    case AddonStatus::updateAvailable: return "updateAvailable";
    case AddonStatus::shared: return "shared";
    }
    // Reached only for a value outside the listed ones, which gives an empty word.
    return {};
}

nlohmann::ordered_json to_json(const OptionalSet& set)
{
    return {{"id", set.id},
            {"liveries", set.liveries},
            {"downloadBytes", set.downloadBytes},
            {"installBytes", set.installBytes},
            {"installedBytes", set.installedBytes},
            {"selected", set.selected}};
}

nlohmann::ordered_json to_json(const AddonOverview& a)
{
    nlohmann::ordered_json sets = nlohmann::ordered_json::array();
    for (const OptionalSet& set : a.optionalSets) sets.push_back(to_json(set));
    // ordered_json keeps insertion order, so the keys come out in exactly this order.
    nlohmann::ordered_json j;
    j["id"] = a.id;
    j["name"] = a.name;
    j["description"] = a.description;
    j["status"] = addon_status_word(a.status);
    j["channel"] = a.channel;
    j["configuredChannel"] = optional_json(a.configuredChannel);
    j["useConfiguredChannel"] = a.useConfiguredChannel;
    j["installedChannel"] = optional_json(a.installedChannel);
    j["rollback"] = a.rollback;
    j["partialInstall"] = a.partialInstall;
    j["installedVersion"] = optional_json(a.installedVersion);
    j["latestVersion"] = optional_json(a.latestVersion);
    j["downloadBytes"] = a.downloadBytes;
    j["installBytes"] = a.installBytes;
    j["spaceNeeded"] = a.spaceNeeded;
    j["sizeAfter"] = a.sizeAfter;
    j["installedBytes"] = a.installedBytes;
    j["modelsInstalled"] = a.modelsInstalled;
    j["modelsTotal"] = a.modelsTotal;
    j["liveriesInstalled"] = a.liveriesInstalled;
    j["liveriesTotal"] = a.liveriesTotal;
    j["damagedUnits"] = a.damagedUnits;
    j["optionalSets"] = std::move(sets);
    j["location"] = optional_json(a.location);
    j["locationExists"] = a.locationExists;
    j["locationEdition"] = optional_json(a.locationEdition);
    j["linkedFrom"] = optional_json(a.linkedFrom);
    j["crossSim"] = a.crossSim ? to_json(*a.crossSim) : nlohmann::ordered_json(nullptr);
    j["sharedWith"] = optional_json(a.sharedWith);
    j["otherRunning"] = a.otherRunning;
    j["foreignInstall"] = optional_json(a.foreignInstall);
    j["injectorLaunchable"] = a.injectorLaunchable;
    j["injectorRunning"] = a.injectorRunning;
    j["error"] = optional_json(a.error);
    j["errorDetail"] = optional_json(a.errorDetail);
    return j;
}

std::string configured_channel(const Settings& settings, std::string_view addon_id)
{
    // Only the injector reads injectorChannel; every other add-on id reads baseChannel.
    return addon_id == kInjectorId ? settings.injectorChannel : settings.baseChannel;
}

QuickFileCheck quick_file_check(const fs::path& folder, bool skip, const AddonContext& context,
                                std::string_view addon_id, std::string_view channel)
{
    // record and repair stay empty when `skip` is true, and repair stays empty when no record was
    // found.
    QuickFileCheck out{SharedRelease(), std::nullopt, std::nullopt};
    std::exception_ptr failure;
    // The thread captures `out`, `failure` and `folder` by reference, so it must be joined on
    // every path before they go away. An exception escaping a std::thread would end the program,
    // so it is caught and kept in `failure`.
    std::thread check([&] {
        if (skip) return;
        try {
            out.record = install::read_install_state(folder);
            // Damaged units are sought only when the read succeeded and found a record.
            if (*out.record && **out.record) out.repair = units_needing_repair(folder, ***out.record);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The release loads on this thread while the other one checks the files.
    try {
        out.release = fetch_release_cached(context.caches, context.settings.source, addon_id, channel,
                                           context.fresh, context.agent);
    } catch (...) {
        // Joined before rethrowing: destroying a joinable std::thread calls std::terminate.
        check.join();
        throw;
    }
    check.join();
    // A failure of the checking thread surfaces only after the release fetch succeeded, and as
    // this generic error, not the original exception.
    if (failure) throw std::runtime_error("quick file check panicked");
    return out;
}

bool injector_files_present(const fs::path& folder, const std::set<std::string>* repair)
{
    // Only the program file itself: a link there would start a program elsewhere, whose process
    // the process table shows under that other name, so it could never be found or stopped.
    const auto exe = platform::link_metadata(injector_executable(folder));
    // link_metadata describes the entry itself, so a link, a folder, a missing entry or a failed
    // lookup all count as absent.
    if (!exe || exe->type != platform::EntryType::file) return false;
    const auto unmanaged = install::has_unmanaged_content(folder);
    // A failed check counts the same as unmanaged content being found.
    if (!unmanaged || *unmanaged) return false;
    const auto record = install::read_install_state(folder);
    if (!record || !*record) return false;
    // A repair set the caller already has saves a second scan of the files; an empty set means
    // nothing is damaged.
    if (repair) return repair->empty();
    return units_needing_repair(folder, **record).empty();
}

std::optional<fs::path> injector_folder(const Settings& settings, Sim sim, const AppEnvironment& env)
{
    // No target, an unresolvable folder or incomplete files all give nothing.
    const auto target = install_target_for(settings, sim, env);
    if (!target) return std::nullopt;
    const auto folder = resolve_folder(target->path / kInjectorId);
    if (!folder || !injector_files_present(folder->folder)) return std::nullopt;
    return folder->folder;
}

AddonOverview addon_overview(const Addon& addon, const AddonContext& context, bool useConfiguredChannel)
{
    AddonOverview out;
    out.id = addon.id;
    out.name = addon.name;
    out.description = addon.description;
    out.useConfiguredChannel = useConfiguredChannel;
    out.otherRunning = context.otherRunning;
    const std::string configured = configured_channel(context.settings, addon.id);
    // `channel` is what the report is computed for; configuredChannel is reported only when it
    // differs from the default.
    out.channel = useConfiguredChannel ? configured : std::string(kDefaultChannel);
    if (configured != kDefaultChannel) out.configuredChannel = configured;

    // Without a target, the target's own error sentence becomes the report's error.
    if (!context.target) {
        out.status = AddonStatus::locationRequired;
        out.error = context.target.error().message();
        return out;
    }
    out.crossSim = cross_sim(context.settings, context.sim, addon.id, env_folders(context.env));
    const bool linked_to_other = out.crossSim && out.crossSim->linked;

    const auto resolved = resolve_folder(context.target->path / addon.id);
    if (!resolved) {
        // A folder that can't be resolved still reports shared when the add-on is linked from
        // another simulator.
        out.status = linked_to_other ? AddonStatus::shared : AddonStatus::locationRequired;
        out.error = resolved.error().message();
        return out;
    }
    const fs::path& folder = resolved->folder;
    out.location = install::display_path(folder);
    out.locationExists = resolved->exists;
    if (resolved->link) out.linkedFrom = install::display_path(*resolved->link);
    out.locationEdition = install_edition_for(context.sim, addon.id, folder, env_folders(context.env));

    // The install record is read once and serves every step that needs it.
    std::optional<RecordRead> record_read;
    std::optional<std::set<std::string>> repair;
    // For the injector the record is read before the shared check below, so injectorLaunchable is
    // set even for a shared injector.
    if (addon.id == kInjectorId) {
        record_read = install::read_install_state(folder);
        if (*record_read && **record_read) {
            repair = units_needing_repair(folder, ***record_read);
            out.injectorLaunchable = injector_files_present(folder, &*repair);
        }
    }
    // True only when the injector step found a record; the quick check then skips its own reading.
    const bool files_checked = repair.has_value();

    if (linked_to_other) {
        out.status = AddonStatus::shared;
        return out;
    }

    // A failed check is reported as a problem but does not stop the report.
    if (auto partial = install::has_partial_install(folder))
        out.partialInstall = *partial;
    else
        add_problem(out, fmt::format("Couldn't check for partial install data: {}", partial.error().message()));

    if (auto other = shared_with(context.settings, context.sim, addon.id, env_folders(context.env)))
        out.sharedWith = std::string(sim_short_name(*other));

    QuickFileCheck quick = quick_file_check(folder, files_checked, context, addon.id, out.channel);
    // Whenever the injector step read the record, even if it found nothing, that read is kept and
    // the quick check's read is dropped.
    if (!record_read) {
        // The repair set stays with the record it was found for.
        record_read = std::move(quick.record);
        repair = std::move(quick.repair);
    }
    const auto read_record = [&]() -> RecordRead& {
        // A read that found no record is made again: an install may have finished meanwhile, and a
        // folder that has just passed as managed must not then count as holding no install.
        if (!record_read || !*record_read || !**record_read) {
            record_read = install::read_install_state(folder);
            // The repair set belonged to the old read, so it is dropped and damaged units are
            // found afresh for the new record.
            repair.reset();
        }
        return *record_read;
    };

    // A failed fetch reports offline, yet still fills the installed version, channel and size when
    // the record can be read.
    if (!quick.release) {
        out.status = AddonStatus::offline;
        add_problem(out, "Couldn't reach the download server. Check your internet connection and try again.");
        out.errorDetail = fmt::format("Couldn't check for updates on the {} channel: {}", out.channel,
                                      quick.release.error().message());
        const RecordRead& record = read_record();
        if (!record)
            add_problem(out, fmt::format("The install record can't be read: {}", record.error().message()));
        else if (*record)
            fill_record_fields(out, **record);
        return out;
    }
    const SharedRelease release = *quick.release;
    // A successful fetch that yields no release stops here as unavailable.
    if (!release) {
        out.status = AddonStatus::unavailable;
        return out;
    }
    fill_release_counts(out, *release);

    // Only a confirmed finding stops here; a check that fails lets the add-on go on as managed.
    if (auto unmanaged = install::has_unmanaged_content(folder); unmanaged && *unmanaged) {
        out.status = AddonStatus::unmanaged;
        out.foreignInstall = foreign_install(folder);
        return out;
    }

    const RecordRead& read = read_record();
    const InstallState* record = nullptr;
    // An unreadable record is reported and then treated as no record, which leads to notInstalled.
    if (!read)
        add_problem(out, fmt::format("The install record can't be read: {}", read.error().message()));
    else if (*read)
        record = &**read;

    manifest::Selection selection;
    std::optional<InstallState> planning;
    std::set<std::string> damaged;
    if (record) {
        selection = record->selection;
        // The repair set is reused only when it still belongs to this read; otherwise the files
        // are scanned now.
        damaged = repair ? *repair : units_needing_repair(folder, *record);
        planning = planning_record(*record, damaged);
    }
    // Damaged units were taken out of the planning record, so the plan fetches them again and
    // their sizes count below.
    const manifest::InstallPlan plan =
        manifest::plan_install(planning ? &*planning : nullptr, *release, selection);
    out.downloadBytes = manifest::download_size(plan.install);
    out.installBytes = installed_size_of(plan.install);
    // Nothing to install means no space needed; otherwise the install size plus kSpaceMargin.
    out.spaceNeeded = out.installBytes > 0 ? manifest::saturating_add(out.installBytes, kSpaceMargin) : 0;
    // sizeAfter covers every unit the selection includes, installed or not; with no record, an
    // empty default selection is used.
    for (const Unit& u : release->units)
        if (manifest::selection_includes(selection, u))
            out.sizeAfter = manifest::saturating_add(out.sizeAfter, manifest::installed_size(u));
    out.damagedUnits = damaged.size();

    // Order decides the status: a record with one damaged unit and a newer release reports
    // needsRepair, not updateAvailable.
    if (!record)
        out.status = AddonStatus::notInstalled;
    else if (!damaged.empty())
        out.status = AddonStatus::needsRepair;
    else if (!plan.install.empty() || !plan.remove.empty())
        out.status = AddonStatus::updateAvailable;
    else
        out.status = AddonStatus::upToDate;

    if (record) {
        fill_record_fields(out, *record);
        fill_installed_counts(out, *release, *record);
        // installedChannel is always set by fill_record_fields just above. Example: installed from
        // "beta" while the report is for the default channel gives rollback true.
        out.rollback = *out.installedChannel != kDefaultChannel && out.channel == kDefaultChannel;
    }
    // With no record, every set's units count as still to download and install.
    out.optionalSets = optional_sets(*release, planning ? &*planning : nullptr, record);
    return out;
}

} // namespace velko::app
