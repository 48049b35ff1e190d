/*
 * Deletes the files a manifest lists under a folder, stopping at the first failure, and separately
 * prunes the folders left empty below it.
 */
#include "velko/install/removal.hpp"

#include "velko/install/state_file.hpp"
#include "velko/platform/fs.hpp"

namespace velko::install {
namespace fs = std::filesystem;

Status remove_files(const fs::path& folder, const std::vector<manifest::FileEntry>& entries)
{
    for (const manifest::FileEntry& entry : entries) {
        const fs::path path = TRY(join_manifest_path(folder, entry.path));
        // A failure ends the loop at once: files removed before it stay removed, and the error
        // names the entry's manifest path.
        if (auto removed = platform::remove_file_if_present(path); !removed)
            return tl::unexpected(std::move(removed.error()).context("removing {}", entry.path));
    }
    return ok();
}

std::vector<fs::path> remove_empty_folders(const fs::path& folder)
{
    return platform::remove_empty_folders_below(folder);
}

} // namespace velko::install
