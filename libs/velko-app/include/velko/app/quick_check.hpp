#pragma once
// The overview's check of an installed package: file presence and length only, never a hash.
//
// It runs while an install may be staging on the engine's worker pool, and the home screen must
// not wait for that install's units to finish. So it never enters the engine's pool (whose workers
// each stay with a unit for seconds): the calling thread and a few threads of the check's own share
// the files out among themselves, and the operating system gives them their share of the processors
// whatever the pool is doing.

#include "velko/manifest/records.hpp"

#include <filesystem>
#include <set>
#include <string>

namespace velko::app {

// The units of `state` with a recorded file missing or of another length.
std::set<std::string> units_needing_repair(const std::filesystem::path& folder, const manifest::InstallState& state);

} // namespace velko::app
