#pragma once
// The install-state file of a package folder, and the one rule that turns a manifest path into a
// path under a folder.

#include "velko/base/error.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/manifest/records.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velko::install {

inline constexpr std::string_view kStateFileName = manifest::kStateFileName;

// Absent when the folder has no state file whose metadata can be read.
Result<std::optional<manifest::InstallState>> read_install_state(const std::filesystem::path& folder);
// Replaces the state file as a whole, through a temporary file beside it.
Status write_install_state(const std::filesystem::path& folder, const manifest::InstallState& state);
Status set_install_channel(const std::filesystem::path& folder, std::string_view channel);

// Whether every part of a '/'-separated manifest path is one plain name, the rule below.
bool is_plain_manifest_path(std::string_view manifest_path);

// Joins a '/'-separated manifest path under `base`, refusing any part that could name a place
// outside it. Touches no file.
Result<std::filesystem::path> join_manifest_path(const std::filesystem::path& base, std::string_view manifest_path);

} // namespace velko::install
