#pragma once
// Folder links. Windows shares one copy of a package between simulators through directory
// junctions; here a directory symlink with an absolute target plays that part.

#include "velko/base/error.hpp"

#include <filesystem>

namespace velko::platform {

// The place `path` names on this system: made absolute against the current folder, "." and empty
// parts dropped, and each ".." applied where the parts before it lead. The kernel follows a link
// before it goes up, so with "a" a link to "x/y", "a/.." is "x", not the folder holding "a" (Windows
// tidies ".." as text before the file system looks; here that text can name another folder).
// Parts that no ".." follows are kept as written, links among them not resolved, and need not
// exist; a part before a ".." that leads to no folder is an error. No trailing separator.
Result<std::filesystem::path> place_of(const std::filesystem::path& path);

// Makes `link` a link to the folder `target`. The target is stored as `place_of` gives it, absolute
// as a junction stores it, so the link keeps working wherever it is reached from and leads where
// `target` leads. Never replaces an existing entry at `link`.
Status create_dir_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes the link entry itself; what it points at is never touched. An entry that is not a link
// is refused (EINVAL) and left as it is.
Status remove_link(const std::filesystem::path& link);

// The path with every link resolved, "." and ".." removed; fails when any part doesn't exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

} // namespace velko::platform
