#pragma once
// Taking over a package folder that already holds the add-on's files but no install-state file,
// for example after another installer or a manual copy. Nothing is downloaded: the units whose
// files are all present and intact are recorded, and the update that follows fetches the rest.

#include "velko/base/error.hpp"
#include "velko/install/progress.hpp"
#include "velko/manifest/records.hpp"

#include <filesystem>

namespace velko::install {

// True when the folder exists, has no install-state file and holds something other than the
// staging folder. Only a failure to list an existing folder is an error.
Result<bool> has_unmanaged_content(const std::filesystem::path& folder);

// Verifies every unit of the release against the folder (sizes and SHA-256, on the worker pool)
// and writes an install state recording exactly the units that match. Reports in the checking
// stage; a cancellation, at any point, writes nothing, and so does a release that
// manifest::validate_release refuses (refused before any file is read). Returns the state written.
Result<manifest::InstallState> adopt_install(const manifest::Release& release, const std::filesystem::path& folder,
                                             ProgressSink& sink);

} // namespace velko::install
