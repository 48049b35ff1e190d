#pragma once
// The simulator's package files: `layout.json` (every installed file with its size and date) and
// `manifest.json` (the release's package manifest with the package's total size).

#include "velko/base/error.hpp"
#include "velko/install/check.hpp"
#include "velko/manifest/records.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace velko::install {

// Writes both files for the state about to be recorded; a null manifest writes (and deletes)
// nothing. Sizes and dates come from the files on disk: read now, or for the units in `seen`,
// whose files nothing has touched since, as the install check read them moments before.
Status write_layout(const std::filesystem::path& folder, const manifest::InstallState& state,
                    const nlohmann::ordered_json& package_manifest, const SeenFiles& seen = {});

} // namespace velko::install
