#pragma once
// Links between the two Microsoft simulators: one simulator's package folder may be a link to the
// other simulator's installed copy, so both use one set of files. This decides which folders pair
// up, how a folder relates to a chosen one, what the overview and the settings screen show about
// it, and makes or removes such a link when the user asks. Creating the link itself is the
// engine's `link_package_folder`.

#include "velko/app/catalogue.hpp"
#include "velko/app/settings.hpp"
#include "velko/base/error.hpp"
#include "velko/install/discovery.hpp"
#include "velko/install/folders.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app {

// `settings` are always the effective settings (launch overrides applied).

using install::EnvFolders;
using install::SimInstall;
using install::TargetFolder;

// msfs2024 and msfs2020 are each other's other simulator; X-Plane 12 has none.
std::optional<Sim> other_sim(Sim sim);

// This simulator's package folder for an add-on and the other simulator's.
struct LinkPair {
    std::filesystem::path this_folder;
    Sim other = Sim::msfs2020;
    std::filesystem::path other_folder;

    bool operator==(const LinkPair&) const = default;
};

// Both package folders, when both simulators have an install target; none for X-Plane 12.
std::optional<LinkPair> link_pair(const Settings& settings, Sim sim, std::string_view addon,
                                  const EnvFolders& env);

// The target of the link at `path`; a relative target is taken from the link's own folder.
Result<std::filesystem::path> read_link_target(const std::filesystem::path& path);

// `folder` is a link whose chain, followed one link at a time, reaches the entry `target` (each
// compared with its parent resolved and its last part not followed). `target` is not resolved
// through a link of its own. Never fails.
bool links_to(const std::filesystem::path& folder, const std::filesystem::path& target);

// `check_install_folder`, with an existing folder replaced by its canonical form.
Result<TargetFolder> resolve_folder(const std::filesystem::path& path);

// How a detected installation's package folder relates to the chosen one.
enum class ConnectionStatus { selected, error, linked, notLinked, ownCopy, broken, elsewhere };
std::string_view connection_status_word(ConnectionStatus status); // "notLinked", ...

struct LinkStatus {
    ConnectionStatus status = ConnectionStatus::notLinked;
    std::optional<std::filesystem::path> target; // for linked, elsewhere and broken

    bool operator==(const LinkStatus&) const = default;
};

// One of notLinked, ownCopy, linked, elsewhere, broken for `folder` against `expected`.
Result<LinkStatus> link_status(const std::filesystem::path& folder,
                               const std::filesystem::path& expected);

// The folder holds content: our install-state file, or anything besides the staging folder.
bool has_install_state(const std::filesystem::path& folder);

// The other simulator, when one of the two package folders links to the other.
std::optional<Sim> shared_with(const Settings& settings, Sim sim, std::string_view addon,
                               const EnvFolders& env);

// The overview's `crossSim` of one add-on.
struct CrossSim {
    std::string other;  // the other simulator's short name
    bool linked = false;
    std::string target; // the other package folder, display form

    bool operator==(const CrossSim&) const = default;
};
nlohmann::ordered_json to_json(const CrossSim& cross);

std::optional<CrossSim> cross_sim(const Settings& settings, Sim sim, std::string_view addon,
                                  const EnvFolders& env);

// "Store", "Steam" or "Standalone": the detected installation whose Community folder holds
// `package_folder` for `addon`.
std::optional<std::string> install_edition_for(Sim sim, std::string_view addon,
                                               const std::filesystem::path& package_folder,
                                               const EnvFolders& env);

// Removes one link (a folder link, or failing that a file link); anything else is refused.
Status remove_link(const std::filesystem::path& path);

// Makes this simulator's package folder a link to the other simulator's files (`linked`), or
// removes that link. Runs under the operation lock of the caller.
Status set_link(const Settings& settings, Sim sim, std::string_view addon, bool linked,
                const EnvFolders& env);

// Before this simulator's package folder is uninstalled: removes the other simulator's link to it.
Status remove_sim_link(const Settings& settings, Sim sim, std::string_view addon,
                       const EnvFolders& env);

// One add-on's package folder under a candidate folder, as the settings screen shows it.
struct LocationAddon {
    std::string name;                        // "Base Models", "Zudodov Adaduzoz"
    std::optional<std::string> packagePath;  // resolved, display form; none when that failed
    bool exists = false;
    bool isLink = false;
    std::optional<std::string> edition;
    std::optional<std::string> error;

    bool operator==(const LocationAddon&) const = default;
};
nlohmann::ordered_json to_json(const LocationAddon& addon);

// One detected installation's Community folder with its add-ons.
struct LocationChoice {
    std::string community; // display form
    std::vector<LocationAddon> addons;

    bool operator==(const LocationChoice&) const = default;
};
nlohmann::ordered_json to_json(const LocationChoice& choice);

// One entry per add-on of the catalogue, in catalogue order, for the folder `root`.
std::vector<LocationAddon> location_addons(const std::filesystem::path& root, Sim sim,
                                           const EnvFolders& env);
// One entry per installation, in the order given.
std::vector<LocationChoice> location_choices(const std::vector<SimInstall>& installs, Sim sim,
                                             const EnvFolders& env);

} // namespace velko::app
