#include "velko/install/apply.hpp"

#include "velko/install/check.hpp"
#include "velko/install/layout.hpp"
#include "velko/install/removal.hpp"
#include "velko/install/staging.hpp"
#include "velko/install/state_file.hpp"
#include "velko/install/xpmp2.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/platform/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace velko::install {
namespace fs = std::filesystem;
using manifest::FileEntry;
using manifest::InstalledUnit;
using manifest::Release;
using manifest::Selection;
using manifest::Unit;

namespace {

// Whatever sits at the destination is deleted as an entry of its own: a link there is removed,
// never followed, so a planted link can't send the file elsewhere.
Status move_file(const fs::path& staged_unit, const fs::path& folder, const std::string& path)
{
    const fs::path source = TRY(join_manifest_path(staged_unit, path));
    const fs::path destination = TRY(join_manifest_path(folder, path));
    const auto move = [&]() -> Status {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return Error::os(ec);
        if (platform::link_metadata(destination)) TRY(platform::remove_file(destination));
        if (::rename(source.c_str(), destination.c_str()) != 0) return Error::os_errno(errno);
        return ok();
    };
    return move().context("moving {} into place", path);
}

// A path the unit lists twice was staged once, so it is moved once.
Status move_unit_files(const fs::path& staged_unit, const fs::path& folder, const Unit& unit)
{
    std::unordered_set<std::string_view> moved;
    for (const FileEntry& file : unit.files) {
        if (!moved.insert(file.path).second) continue;
        TRY(move_file(staged_unit, folder, file.path));
    }
    return ok();
}

void append_paths(std::vector<std::string>& remembered, const std::vector<FileEntry>& files)
{
    for (const FileEntry& file : files) remembered.push_back(file.path);
}

struct Finish {
    const fs::path& folder;
    const fs::path& staging;
    std::map<std::string, InstalledUnit> units;
    std::vector<std::string> remembered;
    // Paths this run would delete that a unit of the new install state lists (see `moved_paths`).
    std::unordered_set<std::string> keep;
};

std::unordered_set<std::string_view> path_set(const std::vector<FileEntry>& files)
{
    std::unordered_set<std::string_view> paths;
    for (const FileEntry& file : files) paths.insert(file.path);
    return paths;
}

// A file can move from one unit to another between releases. The unit that takes it may be placed
// before the one that gives it up, and the giver's removal of its dropped files would then delete
// the file just moved into place; so a path goes only when no unit of the new install state (the
// unchanged units and the ones being installed) lists it. In the usual update nothing is dropped
// and this costs one pass over the changed units.
std::unordered_set<std::string> moved_paths(const std::map<std::string, InstalledUnit>& old,
                                            const manifest::InstallPlan& plan)
{
    std::unordered_set<std::string_view> doomed;
    for (const std::string& id : plan.remove)
        if (const auto it = old.find(id); it != old.end())
            for (const FileEntry& file : it->second.files) doomed.insert(file.path);
    for (const Unit* unit : plan.install) {
        const auto it = old.find(unit->id);
        if (it == old.end()) continue;
        const auto kept = path_set(unit->files);
        for (const FileEntry& file : it->second.files)
            if (!kept.contains(file.path)) doomed.insert(file.path);
    }
    std::unordered_set<std::string> keep;
    if (doomed.empty()) return keep;
    const auto take = [&](const std::vector<FileEntry>& files) {
        for (const FileEntry& file : files)
            if (doomed.contains(file.path)) keep.insert(file.path);
    };
    for (const Unit* unit : plan.install) take(unit->files);
    for (const Unit* unit : plan.unchanged)
        if (const auto it = old.find(unit->id); it != old.end()) take(it->second.files);
    return keep;
}

// Deletes the files no unit of the new install state lists.
Status remove_unlisted(const Finish& finish, const std::vector<FileEntry>& files)
{
    std::vector<FileEntry> doomed;
    for (const FileEntry& file : files)
        if (!finish.keep.contains(file.path)) doomed.push_back(file);
    return remove_files(finish.folder, doomed);
}

// The old files of a replaced unit that its new version no longer lists.
Status remove_dropped_files(const Finish& finish, const InstalledUnit& old, const Unit& unit)
{
    const auto kept = path_set(unit.files);
    std::vector<FileEntry> dropped;
    for (const FileEntry& file : old.files)
        if (!kept.contains(file.path)) dropped.push_back(file);
    return remove_unlisted(finish, dropped);
}

Status remove_units(Finish& finish, const std::vector<std::string>& ids)
{
    for (const std::string& id : ids) {
        const auto node = finish.units.extract(id);
        if (node.empty()) continue;
        TRY(remove_unlisted(finish, node.mapped().files));
        append_paths(finish.remembered, node.mapped().files);
    }
    return ok();
}

Status place_unit(Finish& finish, const Unit& unit)
{
    if (const auto old = finish.units.find(unit.id); old != finish.units.end()) {
        append_paths(finish.remembered, old->second.files);
        TRY(remove_dropped_files(finish, old->second, unit));
    }
    // Gone before the first move, so a unit whose move is interrupted is fetched again next time.
    TRY(platform::remove_file(staging_marker(finish.staging, unit.id)));
    TRY(move_unit_files(unit_folder(finish.staging, unit.id), finish.folder, unit));
    finish.units[unit.id] = InstalledUnit{unit.contentHash, unit.files};
    return ok();
}

// The install check's reading of a unit's files stands in for the layout's only where this run left
// them alone: the unit is kept as it was, and no unit placed now lists one of its paths.
SeenFiles untouched_units(SeenFiles& seen, const manifest::InstallPlan& plan,
                          const std::map<std::string, InstalledUnit>& units)
{
    SeenFiles untouched;
    if (seen.empty()) return untouched;
    std::unordered_set<std::string_view> placed;
    for (const Unit* unit : plan.install)
        for (const FileEntry& file : unit->files) placed.insert(file.path);
    for (const Unit* unit : plan.unchanged) {
        const auto record = units.find(unit->id);
        auto node = seen.extract(unit->id);
        if (record == units.end() || node.empty()) continue;
        const auto& files = record->second.files;
        if (std::any_of(files.begin(), files.end(), [&](const FileEntry& f) { return placed.contains(f.path); }))
            continue;
        untouched.insert(std::move(node));
    }
    return untouched;
}

// The state file is flushed when it is written; the files it records must reach the disk first,
// or a power cut could leave it vouching for files that are empty. One flush of the whole file
// system lets the writes of every unit overlap instead of waiting for each file.
Status flush_files(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::os_errno(errno);
    const int rc = ::syncfs(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return Error::os_errno(saved);
    return ok();
}

Status delete_staging(const fs::path& staging)
{
    if (!platform::metadata(staging)) return ok();
    return platform::remove_tree(staging);
}


Result<InstallOutcome> apply_with_state(const Release& release, ContentSource& source, const fs::path& folder,
                                        const Selection& selection, const std::set<std::string>& forced,
                                        ProgressSink& sink, std::optional<manifest::InstallState> state,
                                        SeenFiles seen = {})
{
    if (state && state->addon != release.addon)
        return Error::msg("{} holds {}, not {}", platform::display(folder), state->addon, release.addon);

    manifest::InstallPlan plan = manifest::plan_install(state ? &*state : nullptr, release, selection);
    ForcedSplit split = split_forced_units(plan.unchanged, forced);
    plan.install.insert(plan.install.end(), split.forced.begin(), split.forced.end());
    plan.unchanged = std::move(split.rest);
    const uint64_t total = manifest::download_size(plan.install);
    const uint64_t n = plan.install.size();

    const fs::path staging = staging_folder(folder);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return Error::os(ec);

    ProgressCounter downloading(sink, ProgressStage::downloading, total, n);
    StagingContext context{source, staging, downloading};
    count_bytes_on_hand(context, plan.install);
    downloading.report();
    TRY(stage_units(context, plan.install));
    if (sink.is_cancelled()) return Error::cancelled();

    sink.report({0, 0, 0, n, ProgressStage::finishing});
    ProgressCounter finishing(sink, ProgressStage::finishing, 0, n);
    Finish finish{folder, staging, state ? std::move(state->units) : std::map<std::string, InstalledUnit>{}, {}, {}};
    finish.keep = moved_paths(finish.units, plan);
    TRY(remove_units(finish, plan.remove));
    for (const Unit* unit : plan.install) {
        TRY(place_unit(finish, *unit));
        finishing.unit_done();
    }
    TRY(remove_stale_xpmp2_caches(folder, finish.remembered, finish.units));

    const SeenFiles untouched = untouched_units(seen, plan, finish.units);
    manifest::InstallState next;
    next.schema = 1;
    next.addon = release.addon;
    next.version = release.version;
    next.selection = selection;
    next.units = std::move(finish.units);
    TRY(write_layout(folder, next, release.packageManifest, untouched));
    TRY(flush_files(folder));
    TRY(write_install_state(folder, next));
    (void)remove_empty_folders(folder);
    TRY(delete_staging(staging));
    return InstallOutcome{n, plan.remove.size(), plan.unchanged.size(), total};
}

} // namespace

Result<InstallOutcome> install_release(const Release& release, ContentSource& source, const fs::path& folder,
                                       const Selection& selection, ProgressSink& sink)
{
    return apply_release(release, source, folder, selection, {}, sink);
}

Result<InstallOutcome> update_install(const Release& release, ContentSource& source, const fs::path& folder,
                                      bool verify, const std::optional<Selection>& selection, ProgressSink& sink)
{
    auto state = TRY(read_install_state(folder));
    if (!state) return Error("no install found in this folder");
    const Selection chosen = selection ? *selection : state->selection;
    InstallCheck check = TRY(check_install(folder, *state, verify, false));
    if (const auto fault = manifest::validate_release(release)) return Error(*fault);
    // The state just read is the one applying would read again: writers of a folder are held apart
    // by the caller, and reading a large state twice costs an update much of its time.
    return apply_with_state(release, source, folder, chosen, check.repair, sink, std::move(state),
                            std::move(check.seen));
}

Result<InstallOutcome> apply_release(const Release& release, ContentSource& source, const fs::path& folder,
                                     const Selection& selection, const std::set<std::string>& forced,
                                     ProgressSink& sink)
{
    if (const auto fault = manifest::validate_release(release)) return Error(*fault);
    auto state = TRY(read_install_state(folder));
    return apply_with_state(release, source, folder, selection, forced, sink, std::move(state));
}


} // namespace velko::install
