#include "velko/install/uninstall.hpp"

#include "velko/base/text.hpp"
#include "velko/install/check.hpp"
#include "velko/install/removal.hpp"
#include "velko/install/staging.hpp"
#include "velko/install/state_file.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/platform/fs.hpp"

#include <algorithm>
#include <numeric>

namespace velko::install {
namespace fs = std::filesystem;
namespace {

using platform::EntryType;

constexpr std::string_view kForeignMarker = "install.json";

// Deletes the entry when something readable is there (following links), as the layout files and
// the staging folder are optional.
Status remove_if_present(const fs::path& path, Status (*remove)(const fs::path&))
{
    if (!platform::metadata(path)) return ok();
    return remove(path);
}

// What writes of the program's own files cut off before their rename left. A folder of such a name
// is none of them and stays, like any other folder of the user's.
Status remove_own_temporaries(const fs::path& folder)
{
    for (const std::string_view own : manifest::kOwnFileNames) {
        const fs::path temp = folder / (std::string(own) + std::string(manifest::kTemporarySuffix));
        const auto meta = platform::link_metadata(temp);
        if (meta && meta->type != EntryType::directory) TRY(platform::remove_file(temp));
    }
    return ok();
}

uint64_t count_files(const fs::path& folder)
{
    uint64_t files = 0;
    const platform::WalkOptions options{.include_root = true, .children_first = false, .skip_errors = true};
    (void)platform::walk(folder, options, [&](const platform::WalkEntry& entry) {
        if (entry.type == EntryType::file) ++files;
    });
    return files;
}

} // namespace

std::vector<size_t> leftover_removal_order(const std::vector<std::string>& unexpected)
{
    std::vector<size_t> order(unexpected.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return !equals_ascii_ci(unexpected[a], kForeignMarker) && equals_ascii_ci(unexpected[b], kForeignMarker);
    });
    return order;
}

Result<UninstallOutcome> uninstall(const fs::path& folder, bool remove_folder)
{
    const auto state = TRY(read_install_state(folder));
    if (!state)
        return Error("Velko wasn't installed here by this app, so this app can't remove it. Delete the folder "
                     "yourself if you no longer want it");

    UninstallOutcome outcome;
    std::vector<manifest::FileEntry> recorded;
    for (const auto& [id, unit] : state->units) {
        for (const manifest::FileEntry& file : unit.files) {
            recorded.push_back(file);
            outcome.recordedBytes = manifest::saturating_add(outcome.recordedBytes, file.size);
        }
    }
    outcome.recordedFiles = recorded.size();

    TRY(remove_files(folder, recorded));
    TRY(remove_if_present(folder / "layout.json", platform::remove_file));
    TRY(remove_if_present(folder / "manifest.json", platform::remove_file));
    TRY(remove_own_temporaries(folder));
    TRY(remove_if_present(staging_folder(folder), platform::remove_tree));
    TRY(platform::remove_file(folder / kStateFileName));

    outcome.failedFolders = remove_empty_folders(folder);
    outcome.filesLeft = count_files(folder);
    if (remove_folder && outcome.filesLeft == 0) {
        if (platform::remove_empty_folder(folder))
            outcome.folderRemoved = true;
        else
            outcome.failedFolders.push_back(folder);
    }
    return outcome;
}

Result<RemovalSummary> remove_unrecorded_files(const fs::path& folder)
{
    const InstallCheck check = TRY(check_install(folder, true));
    if (!check.missing.empty() || !check.changed.empty())
        return Error("Velko files are not fully in sync, so nothing was removed");

    // Deleting goes through the paths the walk found: their text forms can't name a file whose
    // name isn't UTF-8, and could name another one.
    RemovalSummary summary;
    for (const size_t i : leftover_removal_order(check.unexpected)) {
        const fs::path& path = check.unexpectedFiles[i];
        const auto meta = platform::link_metadata(path);
        auto removed = platform::remove_file(path);
        if (!removed) return tl::unexpected(std::move(removed.error()).context("removing {}", check.unexpected[i]));
        summary.bytes = manifest::saturating_add(summary.bytes, meta ? meta->size : 0);
    }
    (void)remove_empty_folders(folder);
    summary.files = check.unexpected.size();
    return summary;
}

Result<bool> has_partial_install(const fs::path& folder)
{
    const fs::path staging = staging_folder(folder);
    auto reader = platform::FolderReader::open(staging);
    if (!reader) {
        // Only nothing at that name means no partial data. A file or a dangling link there makes
        // every install fail, so it is reported with its path rather than hidden.
        const auto entry = platform::link_metadata(staging);
        if (!entry && entry.error().is_not_found()) return false;
        return tl::unexpected(std::move(reader.error()).context("reading {}", platform::display(staging)));
    }
    const auto first = TRY(reader->next().context("reading {}", platform::display(staging)));
    return first.has_value();
}

Result<bool> remove_staging_folder(const fs::path& folder)
{
    const fs::path staging = staging_folder(folder);
    const auto meta = platform::link_metadata(staging);
    if (!meta) {
        if (meta.error().is_not_found()) return false;
        return tl::unexpected(Error(meta.error()).context("reading {}", platform::display(staging)));
    }
    if (meta->type != EntryType::directory)
        return Error::msg("Refusing to remove partial install data because {} is not a real folder",
                          platform::display(staging));
    TRY(platform::remove_tree(staging).context("removing {}", platform::display(staging)));
    return true;
}

} // namespace velko::install
