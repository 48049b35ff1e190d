#pragma once
// Pure functions over releases and install states: validation, selection, the install plan, sizes.

#include "velko/manifest/records.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::manifest {

// What the program itself keeps at the top of a package folder. A file is written through its
// name with kTemporarySuffix added, then renamed into place.
inline constexpr std::string_view kStateFileName = "velko-install-state.json";
inline constexpr std::string_view kStagingFolderName = ".velko-staging";
inline constexpr std::string_view kLayoutFileName = "layout.json";
inline constexpr std::string_view kPackageManifestFileName = "manifest.json";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// In the staging folder a unit takes a folder named by its id and a marker of that name with
// kStagedSuffix added; its blob downloads to the blob's key with kBlobFileSuffix added.
inline constexpr std::string_view kStagedSuffix = ".staged";
inline constexpr std::string_view kBlobFileSuffix = ".zip";
inline constexpr std::array<std::string_view, 3> kOwnFileNames = {kStateFileName, kLayoutFileName,
                                                                    kPackageManifestFileName};

// Whether a name at the top of a package folder is one of the program's own files or the temporary
// name of one, in any letter case.
bool is_own_name(std::string_view name);
// The temporary names alone: what a write cut off before its rename leaves behind.
bool is_own_temporary_name(std::string_view name);

// What to fetch, what to delete and what stays. The unit pointers point into the release given to
// plan_install, so a plan must not outlive it.
struct InstallPlan {
    std::vector<const Unit*> install;
    std::vector<std::string> remove;
    std::vector<const Unit*> unchanged;
};

struct GroupTotals {
    uint64_t liveries = 0;
    uint64_t installBytes = 0;
    uint64_t downloadBytes = 0;
    bool operator==(const GroupTotals&) const = default;
};

// Nothing when the release may be installed, else the message of its first fault. A release may
// not list a file where the program keeps its own (above), nor anything inside a folder of such a
// name, compared as Windows compares names: in any letter case and without trailing dots and spaces.
// Nor may one unit's id name what another unit (or its blob) takes in the staging folder.
std::optional<std::string> validate_release(const Release& release);

bool selection_includes(const Selection& selection, const Unit& unit);

InstallPlan plan_install(const InstallState* state, const Release& release, const Selection& selection);
// An installed unit as planning sees it: whether some picked unit of the release has its id.
struct InstalledUnitEntry {
    std::string_view id;
    std::string_view contentHash;
    bool picked = false;
};

// The ids of installed units that no picked unit claimed, in the state's (byte) order.
std::vector<std::string> unselected_installed_ids(const std::vector<InstalledUnitEntry>& installed);

// Sums saturate at the largest size rather than wrap, so a hostile manifest can't make a huge
// download look small.
uint64_t download_size(const std::vector<const Unit*>& units);
uint64_t installed_size(const Unit& unit);

// Keyed by the set (model) names of the release's units; the keys view the release's texts.
std::map<std::string_view, GroupTotals> totals_by_set(const Release& release);
std::map<std::string_view, GroupTotals> totals_by_model(const Release& release);

inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

} // namespace velko::manifest
