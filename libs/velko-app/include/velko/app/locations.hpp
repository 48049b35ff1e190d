#pragma once
// The settings screen's places: per Microsoft simulator, where the add-ons would go for a given
// set of settings and what is at each candidate folder; the checks a chosen folder must pass; and
// the save of the chosen folders into settings.json.

#include "velko/app/environment.hpp"
#include "velko/app/links.hpp"
#include "velko/app/settings.hpp"
#include "velko/install/discovery.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velko::app {

// One detected installation with an existing Community folder, against the chosen package folder.
struct Connection {
    std::string path;      // its Community folder joined with the add-on, display form
    std::string community; // display form
    std::string edition;   // "Store", "Steam", "Standalone"
    ConnectionStatus status = ConnectionStatus::notLinked;
    std::optional<std::string> target;
    std::optional<std::string> error;

    bool operator==(const Connection&) const = default;
};
nlohmann::ordered_json to_json(const Connection& connection);

struct Location {
    std::optional<std::string> root;
    std::optional<std::string> packagePath;
    bool exists = false;
    bool hasContent = false;
    bool isLink = false;
    std::optional<std::string> edition;
    std::vector<Connection> connections;
    std::optional<std::string> error;
    std::optional<std::string> validationError;
    std::vector<LocationAddon> addons;
    std::vector<LocationChoice> choices;

    bool operator==(const Location&) const = default;
};
nlohmann::ordered_json to_json(const Location& location);

// Keyed by simulator key; the map's order ("msfs2020", "msfs2024") is the order sent.
using Locations = std::map<std::string, Location>;
nlohmann::ordered_json to_json(const Locations& locations);
// The compact answer of preview_settings. Texts that aren't valid UTF-8 (a folder named in an
// error sentence) are written with U+FFFD rather than failing.
std::string serialize_locations(const Locations& locations);

// The answer of get_settings.
struct SettingsView {
    Settings saved;
    std::vector<std::string> activeOverrides;
    std::vector<std::string> launchWarnings;
    std::string defaultSource;
    Locations locations;
};
// Compact JSON; fails as the front-end form of `saved` does.
Result<std::string> serialize_settings_view(const SettingsView& view);

// The two Microsoft simulators' places for effective settings. Never fails.
Locations settings_locations(const Settings& settings, const AppEnvironment& env);

std::vector<Connection> collect_connections(const std::vector<install::SimInstall>& installs, std::string_view addon,
                                            const std::optional<std::filesystem::path>& selected,
                                            const std::filesystem::path& package_folder);

// The chosen Community folders' problems, by simulator key, and the first one found.
struct FolderCheck {
    std::map<std::string, std::string> errors;
    std::optional<std::string> first;
};
FolderCheck check_folders(const Settings& settings, const install::EnvFolders& env);

// Saves the library and Community folders of `settings` (its source and channels are dropped)
// into settings.json and the Launch state, after the folder checks; logs what changed.
Status store_settings(Launch& launch, SettingsApp app, const Settings& settings);

} // namespace velko::app
