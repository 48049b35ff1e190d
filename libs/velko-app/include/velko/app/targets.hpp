#pragma once
// Where a simulator's add-ons go (the install target), and the two folder comparisons of the
// settings and link code, neither of which reads the disk.

#include "velko/app/catalogue.hpp"
#include "velko/app/environment.hpp"
#include "velko/app/settings.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace velko::app {

enum class TargetKind { library, store, steam, custom };
std::string_view target_kind_name(TargetKind kind); // "library", "store", "steam", "custom"
TargetKind target_kind_of(Edition edition);

struct InstallTarget {
    std::filesystem::path path;
    TargetKind kind = TargetKind::custom;
    bool operator==(const InstallTarget&) const = default;
};

// {"path", "kind"}; a path that isn't valid UTF-8 fails with "path contains invalid UTF-8 characters".
Result<nlohmann::ordered_json> install_target_json(const InstallTarget& target);

// The target for `sim` under effective settings, or one plain sentence (a one-line error) saying
// why there is none.
Result<InstallTarget> resolve_install_target(const Settings& settings, Sim sim, const install::EnvFolders& env);
Result<InstallTarget> install_target_for(const Settings& settings, Sim sim, const AppEnvironment& env);

// A folder chosen for a simulator counts only when it is absolute and an existing folder (its text
// holding no NUL).
bool chosen_folder_exists(const std::filesystem::path& folder);

// Same folder by text: verbatim prefix removed, '/' as '\', trailing '\' dropped, full Unicode
// lower case. Links are not followed.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// `a` lies strictly inside `b`, by the same text form (the verbatim prefix kept).
bool is_inside_folder(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace velko::app
