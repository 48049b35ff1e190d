#pragma once
// Bringing a package folder to exactly the units of a release that a selection picks: every unit
// is staged (downloaded, checked, unpacked and checked again) before the package folder is touched.

#include "velko/base/error.hpp"
#include "velko/install/progress.hpp"
#include "velko/install/source.hpp"
#include "velko/manifest/records.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velko::install {

// A fresh install (the folder may already hold an install of the same add-on).
Result<InstallOutcome> install_release(const manifest::Release& release, ContentSource& source,
                                       const std::filesystem::path& folder, const manifest::Selection& selection,
                                       ProgressSink& sink);

// An update and repair of an existing install: units with missing or changed files are fetched
// again. Without a selection the installed one is kept.
Result<InstallOutcome> update_install(const manifest::Release& release, ContentSource& source,
                                      const std::filesystem::path& folder, bool verify,
                                      const std::optional<manifest::Selection>& selection, ProgressSink& sink);

// The shared core of both: `forced` names installed units to fetch again although unchanged.
Result<InstallOutcome> apply_release(const manifest::Release& release, ContentSource& source,
                                     const std::filesystem::path& folder, const manifest::Selection& selection,
                                     const std::set<std::string>& forced, ProgressSink& sink);

} // namespace velko::install
