/*
 * Works out where the install lives and links a package folder to it. check_install_folder accepts
 * a missing path, a folder, or a link to an existing folder, and returns the resolved folder
 * together with the link. link_state sorts a package folder into absent, own copy, link here or
 * link elsewhere by comparing canonical paths. link_package_folder creates the link only when the
 * package folder is absent and the target folder exists, and leaves every other state untouched.
 */
#include "velko/install/folders.hpp"

#include "velko/platform/fs.hpp"
#include "velko/platform/links.hpp"

namespace velko::install {

namespace fs = std::filesystem;
// Sentences show paths in the platform's ordinary display; link targets go through display_path.

namespace {

bool is_dir(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

std::string display_path(const fs::path& path)
{
    std::string text = platform::display(path);
    // Example: "\\?\C:\X" is shown as "C:\X".
    constexpr std::string_view verbatim = R"(\\?\)";
    if (std::string_view(text).substr(0, verbatim.size()) == verbatim) text.erase(0, verbatim.size());
    return text;
}

Result<TargetFolder> check_install_folder(const fs::path& path)
{
    auto meta = platform::link_metadata(path);
    if (!meta) {
        // A missing path is accepted as a folder not yet made, with exists false.
        if (meta.error().is_not_found()) return TargetFolder{path, std::nullopt, false};
        return std::move(meta.error()).context("reading {}", platform::display(path));
    }
    // A real folder is used as is, with no link recorded.
    if (meta->type == platform::EntryType::directory) return TargetFolder{path, std::nullopt, true};
    if (meta->type != platform::EntryType::link) {
        return Error::msg("{} is a file, not a folder. Move or rename it so Velko can be installed there",
                          platform::display(path));
    }
    fs::path target = TRY(platform::read_link(path).context("reading link {}", platform::display(path)));
    // A relative target counts from the link's own folder, as the system resolves it.
    if (target.is_relative()) target = path.parent_path() / target;
    if (!is_dir(target)) {
        return Error::msg("{} is a link to {}, which doesn't exist. Reconnect the drive or remove the link.",
                          platform::display(path), display_path(target));
    }
    return TargetFolder{std::move(target), path, true};
}

Result<LinkState> link_state(const fs::path& package_folder, const fs::path& target_folder)
{
    auto meta = platform::link_metadata(package_folder);
    if (!meta) {
        if (meta.error().is_not_found()) return Absent{};
        return std::move(meta.error()).context("reading {}", platform::display(package_folder));
    }
    // Anything that is not a link, a folder or a file alike, counts as OwnCopy.
    if (meta->type != platform::EntryType::link) return OwnCopy{};
    fs::path target = TRY(platform::read_link(package_folder).context("reading link {}", platform::display(package_folder)));
    auto here = platform::canonical_path(package_folder);
    auto there = platform::canonical_path(target_folder);
    // If either canonical path can't be resolved, the link counts as pointing elsewhere, even when
    // the target text matches.
    if (here && there && *here == *there) return LinksHere{};
    return LinksElsewhere{std::move(target)};
}

Status link_package_folder(const fs::path& package_folder, const fs::path& target_folder)
{
    LinkState state = TRY(link_state(package_folder, target_folder));
    if (std::holds_alternative<LinksHere>(state)) return ok();
    if (std::holds_alternative<OwnCopy>(state)) {
        return Error::msg("{} already has its own copy of Velko, so it was left alone", platform::display(package_folder));
    }
    if (auto* elsewhere = std::get_if<LinksElsewhere>(&state)) {
        return Error::msg("{} already links to {}, so it was left alone", platform::display(package_folder),
                          display_path(elsewhere->target));
    }
    // Only the Absent state reaches this point.
    if (!is_dir(target_folder)) {
        return Error::msg("{} isn't installed yet, so there's nothing to link to", platform::display(target_folder));
    }
    // The parent folders are created first so the link has somewhere to go; a bare name has no
    // parent to create.
    if (package_folder.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(package_folder.parent_path(), ec);
        if (ec) return Error::os(ec);
    }
    return platform::create_dir_link(package_folder, target_folder)
        .context("linking {} to {}", platform::display(package_folder), platform::display(target_folder));
}

} // namespace velko::install
