#include "velko/platform/links.hpp"

#include "velko/platform/fs.hpp"

#include <cerrno>

namespace velko::platform {

namespace fs = std::filesystem;

Result<fs::path> full_path(const fs::path& path)
{
    std::error_code ec;
    fs::path full = fs::absolute(path, ec).lexically_normal();
    if (ec) return Error::os(ec);
    // "a/b/.." tidies to "a/"; a junction's full path has no trailing separator.
    if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
    return full;
}

Status create_dir_link(const fs::path& link, const fs::path& target)
{
    const fs::path full = TRY(full_path(target));
    std::error_code ec;
    fs::create_directory_symlink(full, link, ec);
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
