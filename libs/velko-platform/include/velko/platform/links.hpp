#pragma once
// Folder links. Windows shares one copy of a package between simulators through directory
// junctions; here a directory symlink with an absolute target plays that part.

#include "velko/base/error.hpp"

#include <filesystem>

namespace velko::platform {

// The path in the system's full form: made absolute against the current folder, "." and ".."
// resolved as text, no trailing separator. Nothing is read from disk.
Result<std::filesystem::path> full_path(const std::filesystem::path& path);

// Makes `link` a link to the folder `target`. The target is stored in its full form, as a junction
// would store it, so the link keeps working wherever it is reached from. Never replaces an existing
// entry at `link`.
Status create_dir_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes the link entry itself; what it points at is never touched. An entry that is not a link
// is refused (EINVAL) and left as it is.
Status remove_link(const std::filesystem::path& link);

// The path with every link resolved, "." and ".." removed; fails when any part doesn't exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

} // namespace velko::platform
