#include "velko/install/adopt.hpp"

#include "velko/install/check.hpp"
#include "velko/install/pool.hpp"
#include "velko/install/staging.hpp"
#include "velko/install/state_file.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/platform/fs.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <optional>

namespace velko::install {
namespace fs = std::filesystem;
namespace {

using manifest::InstalledUnit;
using manifest::Release;
using manifest::Unit;

struct AdoptionContext {
    const fs::path& folder;
    std::string_view addon;
    ProgressCounter counter;
};

Status cancellation_point(ProgressSink& sink)
{
    if (sink.is_cancelled()) return Error::cancelled();
    return ok();
}

// Whether every file of the unit is in the folder as the release lists it. Stops at the first
// file that isn't, so a damaged unit costs at most one digest.
Result<bool> unit_matches(AdoptionContext& context, const Unit& unit)
{
    for (const manifest::FileEntry& file : unit.files) {
        TRY(cancellation_point(context.counter.sink()));
        if (check_installed_file(context.folder, true, context.addon, file) != FileCheck::fine) return false;
    }
    return true;
}

Result<std::optional<InstalledUnit>> adopt_unit(AdoptionContext& context, const Unit& unit)
{
    TRY(cancellation_point(context.counter.sink()));
    const bool matches = TRY(unit_matches(context, unit));
    TRY(cancellation_point(context.counter.sink()));

    // A unit that doesn't match is still checked work, so the bar moves for it too.
    context.counter.add_bytes(manifest::installed_size(unit));
    context.counter.report();
    context.counter.unit_done();

    if (!matches) return std::optional<InstalledUnit>();
    return std::optional<InstalledUnit>(InstalledUnit{unit.contentHash, unit.files});
}

std::vector<Result<std::optional<InstalledUnit>>> adopt_units(AdoptionContext& context, const Release& release)
{
    const auto& units = release.units;
    std::vector<Result<std::optional<InstalledUnit>>> results(units.size());
    // A unit is one job: its files are hashed one after another, and units differ widely in size.
    worker_pool().execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, units.size(), 1),
            [&](const tbb::blocked_range<size_t>& range) {
                for (size_t i = range.begin(); i != range.end(); ++i) results[i] = adopt_unit(context, units[i]);
            },
            tbb::simple_partitioner());
    });
    return results;
}

manifest::InstallState adopted_state(const Release& release, std::map<std::string, InstalledUnit> adopted)
{
    manifest::InstallState state;
    state.schema = 1;
    state.addon = release.addon;
    state.version = release.version;
    for (const Unit& unit : release.units)
        if (unit.set && adopted.count(unit.id) > 0) state.selection.sets.insert(*unit.set);
    state.units = std::move(adopted);
    return state;
}

} // namespace

Result<bool> has_unmanaged_content(const fs::path& folder)
{
    const auto meta = platform::metadata(folder);
    if (!meta || meta->type != platform::EntryType::directory) return false;
    if (platform::metadata(folder / kStateFileName)) return false;

    platform::FolderReader reader = TRY(platform::FolderReader::open(folder));
    for (;;) {
        // A listing that fails part-way says nothing about the rest of the folder, and answering
        // "nothing there" would let an install write over the user's files without offering to
        // take them over.
        const auto entry = TRY(reader.next());
        if (!entry) return false;
        // What this program leaves of its own (an interrupted install's staging folder, a write cut
        // off before its rename) is nobody's files to take over. Those writes make files, never
        // folders: a folder of such a name is the user's.
        const fs::path name = entry->path.filename();
        if (name.native() == kStagingFolderName) continue;
        if (manifest::is_own_temporary_name(name.native()) && entry->type != platform::EntryType::directory) continue;
        return true;
    }
}

Result<manifest::InstallState> adopt_install(const Release& release, const fs::path& folder, ProgressSink& sink)
{
    // The update that follows would refuse the release, but only after this had written the record.
    if (const auto fault = manifest::validate_release(release)) return Error(*fault);
    uint64_t total_bytes = 0;
    for (const Unit& unit : release.units)
        total_bytes = manifest::saturating_add(total_bytes, manifest::installed_size(unit));
    AdoptionContext context{folder, release.addon, ProgressCounter(sink, ProgressStage::checking, total_bytes, release.units.size())};
    context.counter.report();

    auto results = adopt_units(context, release);
    std::map<std::string, InstalledUnit> adopted;
    for (size_t i = 0; i < results.size(); ++i) {
        auto unit = TRY(std::move(results[i]));
        if (unit) adopted.insert_or_assign(release.units[i].id, std::move(*unit));
    }

    TRY(cancellation_point(sink));
    manifest::InstallState state = adopted_state(release, std::move(adopted));
    TRY(cancellation_point(sink));
    TRY(write_install_state(folder, state));
    return state;
}

} // namespace velko::install
