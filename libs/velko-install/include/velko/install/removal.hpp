#pragma once
// The deletion steps shared by installs and uninstalls.

#include "velko/base/error.hpp"
#include "velko/manifest/records.hpp"

#include <filesystem>
#include <vector>

namespace velko::install {

// Deletes the recorded files in order; files already gone are skipped. Stops at the first other
// failure, leaving that entry and the later ones.
Status remove_files(const std::filesystem::path& folder, const std::vector<manifest::FileEntry>& entries);

// Deletes the empty folders below `folder` (never `folder` itself, never through a link), deepest
// first, so folders holding only empty folders go too. Returns the folders that could not be
// removed; never fails.
std::vector<std::filesystem::path> remove_empty_folders(const std::filesystem::path& folder);

} // namespace velko::install
