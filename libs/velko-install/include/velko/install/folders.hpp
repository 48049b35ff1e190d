#pragma once
// What is at an install folder, how paths are shown to the user, and the links that let both
// Microsoft simulators use one copy of a package folder.

#include "velko/base/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velko::install {

// An install folder as found on disk.
struct TargetFolder {
    std::filesystem::path folder;              // where content goes: the path, or a link's target
    std::optional<std::filesystem::path> link; // the path itself, only when it is a link
    bool exists = false;                       // false only when nothing is at the path

    bool operator==(const TargetFolder&) const = default;
};

// Says what is at `path`; refuses a file or a link whose target is gone, with a sentence for the user.
Result<TargetFolder> check_install_folder(const std::filesystem::path& path);

// The path as shown to the user: text (U+FFFD for what isn't valid Unicode) without a leading
// verbatim prefix "\\?\".
std::string display_path(const std::filesystem::path& path);

// How a simulator's package folder relates to the other simulator's installed package folder.
struct LinksHere {};      // a link that resolves to the target folder
struct Absent {};         // nothing there
struct OwnCopy {};        // something that is not a link
struct LinksElsewhere {   // a link to some other place
    std::filesystem::path target; // as read from the link
};
using LinkState = std::variant<LinksHere, Absent, OwnCopy, LinksElsewhere>;

Result<LinkState> link_state(const std::filesystem::path& package_folder,
                             const std::filesystem::path& target_folder);

// Makes `package_folder` a link to `target_folder` when nothing is there yet; an entry already
// there is never replaced.
Status link_package_folder(const std::filesystem::path& package_folder,
                           const std::filesystem::path& target_folder);

} // namespace velko::install
