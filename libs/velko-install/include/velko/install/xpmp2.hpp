#pragma once
// X-Plane's traffic model library writes derived "*.xpmp2.obj" files beside the models and
// textures they were made from; once their source is removed or replaced they are stale.

#include "velko/base/error.hpp"
#include "velko/manifest/records.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velko::install {

// Longer than 10 bytes and ending in ".xpmp2.obj", ASCII case-insensitively.
bool is_xpmp2_cache_name(std::string_view name);

// Deletes the cache files made from the removed or replaced files named by `remembered`
// (manifest paths, duplicates allowed), looking only in the folders those paths name. A file that
// one of `units` (the install state being written) lists is content, whatever its name, and stays.
Status remove_stale_xpmp2_caches(const std::filesystem::path& folder, const std::vector<std::string>& remembered,
                                 const std::map<std::string, manifest::InstalledUnit>& units);

} // namespace velko::install
