/*
 * Works out how an add-on's folder for one sim relates to the same add-on's folder for its partner
 * sim, and creates or removes the link that lets both share one copy. link_pair resolves both
 * sims' install targets. cross_sim_of decides whether a link already exists or could be offered,
 * and set_link and remove_sim_link act on that and log each change. link_status classifies a
 * single folder against an expected target. The to_json overloads shape the results for the front
 * end. Links are followed one hop at a time, comparing resolved locations so that different
 * spellings of one entry match.
 */
#include "velko/app/links.hpp"

#include "velko/app/log_targets.hpp"
#include "velko/app/targets.hpp"
#include "velko/install/adopt.hpp"
#include "velko/install/state_file.hpp"
#include "velko/platform/fs.hpp"
#include "velko/platform/links.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velko::app {
namespace fs = std::filesystem;
using install::display_path;

std::optional<Sim> other_sim(Sim sim)
{
    // Only the two paired sims have a partner. The third gives nullopt, so link_pair, and with it
    // every cross-sim query, yields nothing for that sim.
    switch (sim) {
    case Sim::msfs2024: return Sim::msfs2020;
    case Sim::msfs2020: return Sim::msfs2024;
    case Sim::xplane12: break;
    }
    return std::nullopt;
}

Result<fs::path> read_link_target(const fs::path& path)
{
    fs::path target = TRY(platform::read_link(path).context("Reading {}", display_path(path)));
    // A relative target is joined to the link's own folder and left unresolved. For example, a
    // link /a/b pointing to ../c gives /a/../c.
    if (target.is_relative() && path.has_parent_path()) return path.parent_path() / target;
    return target;
}

Result<TargetFolder> resolve_folder(const fs::path& path)
{
    TargetFolder found = TRY(install::check_install_folder(path));
    // Only an existing folder is canonicalised; a missing one keeps the path that
    // check_install_folder returned.
    if (found.exists) {
        found.folder = TRY(platform::canonical_path(found.folder).context("Resolving {}", platform::display(path)));
    }
    return found;
}

std::string_view connection_status_word(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::selected: return "selected";
    case ConnectionStatus::error: return "error";
    case ConnectionStatus::linked: return "linked";
    case ConnectionStatus::notLinked: return "notLinked";
    case ConnectionStatus::ownCopy: return "ownCopy";
    case ConnectionStatus::broken: return "broken";
    case ConnectionStatus::elsewhere: return "elsewhere";
    }
    return {};
}

bool has_install_state(const fs::path& folder)
{
    const Result<platform::FileMeta> state = platform::metadata(folder / install::kStateFileName);
    // A folder counts as installed when it has a state file or, failing that, content that
    // has_unmanaged_content reports. An error from that check counts as no install.
    if (state && state->type == platform::EntryType::file) return true;
    const Result<bool> unmanaged = install::has_unmanaged_content(folder);
    return unmanaged && *unmanaged;
}

Status remove_link(const fs::path& path)
{
    const Result<platform::FileMeta> meta = platform::link_metadata(path);
    // A missing entry, a failed read, or any other kind of entry all give the same not-a-link
    // error.
    if (!meta || meta->type != platform::EntryType::link) return Error::msg("{} is not a link", display_path(path));
    // Folder links are symbolic links here, so one unlink removes either kind, and never a folder.
    return platform::remove_file(path).context("Removing link {}", display_path(path));
}

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    // Absent text becomes JSON null rather than an empty string, so the front end can tell the two
    // apart.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json to_json(const CrossSim& cross)
{
    return {{"other", cross.other}, {"linked", cross.linked}, {"target", cross.target}};
}

nlohmann::ordered_json to_json(const LocationAddon& addon)
{
    return {{"name", addon.name},           {"packagePath", optional_text(addon.packagePath)},
            {"exists", addon.exists},       {"isLink", addon.isLink},
            {"edition", optional_text(addon.edition)}, {"error", optional_text(addon.error)}};
}

nlohmann::ordered_json to_json(const LocationChoice& choice)
{
    nlohmann::ordered_json addons = nlohmann::ordered_json::array();
    for (const LocationAddon& addon : choice.addons) addons.push_back(to_json(addon));
    return {{"community", choice.community}, {"addons", std::move(addons)}};
}

namespace {

// Disk state read without following the last link; any failure counts as "nothing readable".
bool entry_exists(const fs::path& path) { return platform::link_metadata(path).has_value(); }

bool is_existing_directory(const fs::path& path)
{
    const Result<platform::FileMeta> meta = platform::metadata(path);
    return meta && meta->type == platform::EntryType::directory;
}

bool same_components(const fs::path& a, const fs::path& b)
{
    // Compares path elements as spelt, without resolving anything, so callers pass paths that are
    // already canonical.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

CrossSim make_cross(const LinkPair& pair, bool linked)
{
    // The target shown is the other sim's add-on folder in its display form.
    return CrossSim{std::string(sim_short_name(pair.other)), linked, display_path(pair.other_folder)};
}

void log_link_line(std::string_view text) { logger("velko_installer::links")->info(text); }

} // namespace

std::optional<LinkPair> link_pair(const Settings& settings, Sim sim, std::string_view addon, const EnvFolders& env)
{
    const std::optional<Sim> other = other_sim(sim);
    // Any failure to resolve either sim's target hides the pair, so callers can't tell a missing
    // setting from a resolution error.
    if (!other) return std::nullopt;
    const Result<InstallTarget> here = resolve_install_target(settings, sim, env);
    if (!here) return std::nullopt;
    const Result<InstallTarget> there = resolve_install_target(settings, *other, env);
    if (!there) return std::nullopt;
    // Both paths are the add-on name appended to that sim's resolved install target.
    return LinkPair{here->path / addon, *other, there->path / addon};
}

namespace {

// Where `path` leads without following its last part: the place it names, its parent resolved
// and its name kept, so that two spellings of one entry compare equal.
std::optional<fs::path> entry_location(const fs::path& path)
{
    const Result<fs::path> place = platform::place_of(path);
    if (!place) return std::nullopt;
    const Result<fs::path> parent = platform::canonical_path(place->parent_path());
    if (!parent) return std::nullopt;
    // For example, /a/./b/pkg, where b is a link to /c, gives /c/pkg, while pkg itself is left
    // unfollowed.
    return *parent / place->filename();
}

// As many links in a row as the system itself follows before it gives up.
constexpr int kMaxLinkHops = 40;

// The link at `link` reaches the entry `target` by following its chain one link at a time. Each
// target is read against its own link's folder, so a link made by hand may be relative, and a
// configured folder may be spelt with "//", "." or "..". Only the entry itself counts: when
// `target` is a link of the user's to some library folder, a link to that library is no link to
// `target`, and a link that `target` leads through is not `target`.
bool leads_to(const fs::path& link, const fs::path& target)
{
    const std::optional<fs::path> target_at = entry_location(target);
    std::optional<fs::path> at = entry_location(link);
    // `target` naming the link itself: a link never leads to itself.
    if (!target_at || !at || same_folder(*at, *target_at)) return false;
    // Each hop reads the next target against the location just reached. After 40 hops without a
    // match the answer is no, which also ends a loop of links.
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const Result<fs::path> next = read_link_target(*at);
        if (!next) return false; // the chain ends in a folder, a file or nothing
        at = entry_location(*next);
        if (!at) return false;
        if (same_folder(*at, *target_at)) return true;
    }
    return false;
}

} // namespace

bool links_to(const fs::path& folder, const fs::path& target)
{
    const Result<platform::FileMeta> meta = platform::link_metadata(folder);
    return meta && meta->type == platform::EntryType::link && leads_to(folder, target);
}

Result<LinkStatus> link_status(const fs::path& folder, const fs::path& expected)
{
    const Result<platform::FileMeta> meta = platform::link_metadata(folder);
    if (!meta) {
        if (meta.error().is_not_found()) return LinkStatus{ConnectionStatus::notLinked, std::nullopt};
        return Error(meta.error()).context("Reading {}", display_path(folder));
    }
    if (meta->type != platform::EntryType::link) return LinkStatus{ConnectionStatus::ownCopy, std::nullopt};
    fs::path target = TRY(read_link_target(folder));
    const Result<fs::path> here = platform::canonical_path(folder);
    const Result<fs::path> there = platform::canonical_path(expected);
    // The folder counts as linked when both paths resolve to the same place, or when its raw
    // target names the expected folder under same_folder.
    if ((here && there && same_components(*here, *there)) || same_folder(target, expected))
        return LinkStatus{ConnectionStatus::linked, std::move(target)};
    // A target that is an existing folder means the link points somewhere else. Anything else,
    // including a target that is a file or nothing at all, counts as broken.
    const ConnectionStatus word = is_existing_directory(target) ? ConnectionStatus::elsewhere : ConnectionStatus::broken;
    return LinkStatus{word, std::move(target)};
}

std::optional<Sim> shared_with(const Settings& settings, Sim sim, std::string_view addon, const EnvFolders& env)
{
    const std::optional<LinkPair> pair = link_pair(settings, sim, addon, env);
    if (!pair) return std::nullopt;
    // Either direction counts as shared: this folder linking to the other, or the other linking
    // back here.
    if (links_to(pair->this_folder, pair->other_folder) || links_to(pair->other_folder, pair->this_folder))
        return pair->other;
    return std::nullopt;
}

namespace {

std::optional<CrossSim> cross_sim_of(const std::optional<LinkPair>& pair)
{
    if (!pair) return std::nullopt;
    // When both sims resolve to one folder, there is nothing to link.
    if (same_folder(pair->this_folder, pair->other_folder)) return std::nullopt;
    if (links_to(pair->this_folder, pair->other_folder)) return make_cross(*pair, true);
    // Something of its own is here (a folder, a file, a link elsewhere): nothing to offer.
    if (entry_exists(pair->this_folder)) return std::nullopt;
    // If the other folder is itself a link to this missing entry, there are no real files there to
    // share.
    if (links_to(pair->other_folder, pair->this_folder)) return std::nullopt;
    const Result<TargetFolder> other = resolve_folder(pair->other_folder);
    // Linking is offered only when the other sim really has the add-on installed: the folder must
    // exist and hold a state file or unmanaged content.
    if (other && other->exists && has_install_state(other->folder)) return make_cross(*pair, false);
    return std::nullopt;
}

} // namespace

std::optional<CrossSim> cross_sim(const Settings& settings, Sim sim, std::string_view addon, const EnvFolders& env)
{
    return cross_sim_of(link_pair(settings, sim, addon, env));
}

std::optional<std::string> install_edition_for(Sim sim, std::string_view addon, const fs::path& package_folder,
                                               const EnvFolders& env)
{
    for (const SimInstall& install : install::find_sim_installs(sim, env)) {
        if (same_folder(install.community / addon, package_folder)) return std::string(edition_name(install.edition));
    }
    return std::nullopt;
}

Status set_link(const Settings& settings, Sim sim, std::string_view addon, bool linked, const EnvFolders& env)
{
    const std::optional<LinkPair> pair = link_pair(settings, sim, addon, env);
    // The cross-sim view decides what may happen. With no pair there is no pair of locations to
    // work on. With no view, the disk no longer matches what the front end was shown.
    const std::optional<CrossSim> cross = cross_sim_of(pair);
    if (!pair) return Error("Choose a location for both sims in Settings first");
    if (!cross) {
        return Error::msg("{} changed, or the other sim no longer has this add-on installed. Nothing was changed",
                          display_path(pair->this_folder));
    }
    if (linked) {
        // When the folder is already in the wanted state, nothing is touched or logged, so
        // repeating a call changes nothing.
        if (cross->linked) return ok();
        // Makes this sim's folder a link to the other sim's copy of the add-on.
        TRY(install::link_package_folder(pair->this_folder, pair->other_folder));
        log_link_line(fmt::format("Linked {} on {} to the files in {}", addon, sim_short_name(sim),
                                  display_path(pair->other_folder)));
        return ok();
    }
    if (!cross->linked) return ok();
    TRY(remove_link(pair->this_folder));
    log_link_line(fmt::format("Removed the link for {} on {}: {}", addon, sim_short_name(sim),
                              display_path(pair->this_folder)));
    return ok();
}

Status remove_sim_link(const Settings& settings, Sim sim, std::string_view addon, const EnvFolders& env)
{
    const std::optional<LinkPair> pair = link_pair(settings, sim, addon, env);
    // Only the other sim's link back into this folder is removed. When there is no such link, or
    // no pair, this succeeds without changing anything.
    if (!pair || !links_to(pair->other_folder, pair->this_folder)) return ok();
    TRY(remove_link(pair->other_folder));
    log_link_line(fmt::format("Removed the link for {} on {}: {}", addon, sim_short_name(pair->other),
                              display_path(pair->other_folder)));
    return ok();
}

std::vector<LocationAddon> location_addons(const fs::path& root, Sim sim, const EnvFolders& env)
{
    std::vector<LocationAddon> out;
    for (const Addon& addon : kAddons) {
        LocationAddon entry;
        entry.name = addon.name;
        // Each catalogue add-on is looked up under root by its id. A lookup error is recorded in
        // that entry instead of failing the whole list.
        const Result<TargetFolder> found = resolve_folder(root / addon.id);
        if (!found) {
            entry.error = found.error().message();
        } else {
            entry.packagePath = display_path(found->folder);
            entry.exists = found->exists;
            entry.isLink = found->link.has_value();
            // The edition is set only when the folder matches the add-on folder of a detected
            // install of this sim; otherwise it stays empty and is sent as null.
            entry.edition = install_edition_for(sim, addon.id, found->folder, env);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<LocationChoice> location_choices(const std::vector<SimInstall>& installs, Sim sim, const EnvFolders& env)
{
    std::vector<LocationChoice> out;
    for (const SimInstall& install : installs)
        out.push_back(LocationChoice{display_path(install.community), location_addons(install.community, sim, env)});
    return out;
}

} // namespace velko::app
