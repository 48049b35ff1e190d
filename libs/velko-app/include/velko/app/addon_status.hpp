#pragma once
// One add-on's card on the home screen: its status word, channel, versions, what an install or
// update would download and occupy, model and livery counts, optional sets, where its package
// folder is and how it is linked, and the problems met. Nothing here changes anything on disk.

#include "velko/app/catalogue.hpp"
#include "velko/app/environment.hpp"
#include "velko/app/links.hpp"
#include "velko/app/release_cache.hpp"
#include "velko/app/settings.hpp"
#include "velko/app/targets.hpp"
#include "velko/install/http.hpp"
#include "velko/manifest/records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app {

enum class AddonStatus {
    notConfigured,
    locationRequired,
    unavailable,
    offline,
    notInstalled,
    unmanaged,
    needsRepair,
    upToDate,
    updateAvailable,
    shared,
};
std::string_view addon_status_word(AddonStatus status); // "locationRequired", ...

struct OptionalSet {
    std::string id;
    uint64_t liveries = 0;
    uint64_t downloadBytes = 0;
    uint64_t installBytes = 0;
    uint64_t installedBytes = 0;
    bool selected = false;

    bool operator==(const OptionalSet&) const = default;
};

// The fields in the order the front end receives them. Folders are in display form.
struct AddonOverview {
    std::string id;
    std::string name;
    std::string description;
    AddonStatus status = AddonStatus::notConfigured;
    std::string channel;
    std::optional<std::string> configuredChannel;
    bool useConfiguredChannel = true;
    std::optional<std::string> installedChannel;
    bool rollback = false;
    bool partialInstall = false;
    std::optional<std::string> installedVersion;
    std::optional<std::string> latestVersion;
    uint64_t downloadBytes = 0;
    uint64_t installBytes = 0;
    uint64_t spaceNeeded = 0;
    uint64_t sizeAfter = 0;
    uint64_t installedBytes = 0;
    uint64_t modelsInstalled = 0;
    uint64_t modelsTotal = 0;
    uint64_t liveriesInstalled = 0;
    uint64_t liveriesTotal = 0;
    uint64_t damagedUnits = 0;
    std::vector<OptionalSet> optionalSets;
    std::optional<std::string> location;
    bool locationExists = false;
    std::optional<std::string> locationEdition;
    std::optional<std::string> linkedFrom;
    std::optional<CrossSim> crossSim;
    std::optional<std::string> sharedWith;
    bool otherRunning = false;
    std::optional<std::string> foreignInstall;
    bool injectorLaunchable = false;
    bool injectorRunning = false;
    std::optional<std::string> error;
    std::optional<std::string> errorDetail;

    bool operator==(const AddonOverview&) const = default;
};
nlohmann::ordered_json to_json(const OptionalSet& set);
nlohmann::ordered_json to_json(const AddonOverview& addon);

// Room an install asks for beyond the bytes it writes.
inline constexpr uint64_t kSpaceMargin = 2'147'483'648;

// What both add-on records of one overview are built from.
struct AddonContext {
    const Settings& settings;
    Sim sim;
    // The install target, or the sentence saying why there is none.
    const Result<InstallTarget>& target;
    bool otherRunning = false;
    bool fresh = false;
    const AppEnvironment& env; // read afresh wherever the simulators' folders are needed
    OverviewCaches& caches;
    install::HttpAgent& agent;
};

// The channel the overview compares an add-on with: its configured one, or "stable".
std::string configured_channel(const Settings& settings, std::string_view addon_id);

// Builds one add-on's record; `injectorRunning` is left false. Never fails.
AddonOverview addon_overview(const Addon& addon, const AddonContext& context, bool useConfiguredChannel);

using RecordRead = Result<std::optional<manifest::InstallState>>;

// The release of `channel` (loaded on this thread) and, on a thread of its own meanwhile, the
// install record and the units whose files are missing or of another length; the thread does
// nothing when `skip` says the caller checked the files already.
struct QuickFileCheck {
    Result<SharedRelease> release;
    // What the check thread read of the install record; absent when it was skipped.
    std::optional<RecordRead> record;
    std::optional<std::set<std::string>> repair;
};
QuickFileCheck quick_file_check(const std::filesystem::path& folder, bool skip, const AddonContext& context,
                                std::string_view addon_id, std::string_view channel);

// The Zudodov Adaduzoz can start from `folder`: its program is there, the folder is managed and
// holds no unmanaged content, and no recorded file is missing or resized (`repair`, when given,
// stands for that check). False on every failure.
bool injector_files_present(const std::filesystem::path& folder, const std::set<std::string>* repair = nullptr);

// The Zudodov Adaduzoz's package folder when it can be started from there.
std::optional<std::filesystem::path> injector_folder(const Settings& settings, Sim sim, const AppEnvironment& env);

} // namespace velko::app
