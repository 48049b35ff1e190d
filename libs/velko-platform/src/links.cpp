/*
 * Creates and removes directory links and resolves paths for them. place_of settles each ".."
 * against the real folder, following a link first where one stands, and create_dir_link stores
 * that settled place. remove_link refuses anything but a link. canonical_path wraps the standard
 * call, and place_of uses it when a ".." comes after a link.
 */
#include "velko/platform/links.hpp"

#include "velko/platform/fs.hpp"

#include <cerrno>

namespace velko::platform {

namespace fs = std::filesystem;

// Other parts are appended as written; only ".." needs the disk. For "/a/ln/../b", where ln links
// to /x/y, place becomes /x/y, then /x, then /x/b.
Result<fs::path> place_of(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return Error::os(ec);
    fs::path place = absolute.root_path();
    for (const fs::path& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            place /= part;
            continue;
        }
        // metadata follows links, so a link to a folder passes here; stepping out of a file or
        // missing entry fails.
        if (TRY(metadata(place)).type != EntryType::directory) return Error::os_errno(ENOTDIR);
        if (TRY(is_link(place))) place = TRY(canonical_path(place));
        place = place.parent_path();
    }
    return place;
}

Status create_dir_link(const fs::path& link, const fs::path& target)
{
    const fs::path place = TRY(place_of(target));
    std::error_code ec;
    // The link holds the settled place, not target as given, so a relative target keeps pointing
    // at the same folder.
    fs::create_directory_symlink(place, link, ec);
    if (ec) return Error::os(ec);
    return ok();
}

Status remove_link(const fs::path& link)
{
    // Deleting as a file would take a plain file just as well; only a link may go.
    if (!TRY(is_link(link))) return Error::os_errno(EINVAL);
    return remove_file(link);
}

Result<fs::path> canonical_path(const fs::path& path)
{
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return Error::os(ec);
    return out;
}

} // namespace velko::platform
