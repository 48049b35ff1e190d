#pragma once
// Deleting outside an install: uninstalling a package folder, removing the files another installer
// left in a folder this application took over, and the staging folder of an interrupted install.

#include "velko/base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velko::install {

struct UninstallOutcome {
    // Empty folders that could not be removed, in the order met, then the package folder itself
    // when its removal was attempted and failed.
    std::vector<std::filesystem::path> failedFolders;
    uint64_t recordedFiles = 0; // every recorded file, whether or not it was still there
    uint64_t recordedBytes = 0;
    uint64_t filesLeft = 0; // plain files still in the package folder afterwards
    bool folderRemoved = false;
    bool operator==(const UninstallOutcome&) const = default;
};

struct RemovalSummary {
    uint64_t files = 0;
    uint64_t bytes = 0; // lengths read just before each deletion
    bool operator==(const RemovalSummary&) const = default;
};

// Removes everything the install state records, the layout files, the staging folder and the
// state file, then the emptied folders; with `remove_folder` also the package folder once no file
// is left in it. The state file goes last, so a failed uninstall can be run again.
Result<UninstallOutcome> uninstall(const std::filesystem::path& folder, bool remove_folder);

// Deletes every file the install state doesn't record (another installer's leftovers, its
// `install.json` marker last), but only when a full check finds every recorded file intact.
Result<RemovalSummary> remove_unrecorded_files(const std::filesystem::path& folder);

// The order in which those leftovers go, as indices into the check's unexpected paths: walk order,
// except that a top-level `install.json` (any ASCII case) comes last, so an interrupted removal
// still leaves the folder marked as the other installer's.
std::vector<size_t> leftover_removal_order(const std::vector<std::string>& unexpected);

// Whether the staging folder holds anything an interrupted install left. Only reads.
Result<bool> has_partial_install(const std::filesystem::path& folder);

// Deletes the staging folder with its contents; false when there was none. A staging path that is
// a file or a link is refused and left alone.
Result<bool> remove_staging_folder(const std::filesystem::path& folder);

} // namespace velko::install
