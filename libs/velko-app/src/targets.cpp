/*
 * Works out which Community folder a simulator's add-ons go into and what kind of folder it is.
 * resolve_install_target tries the library override first, then the folder chosen for that
 * simulator in Settings, then the detected installations whose Community folder exists. When
 * several installations remain, one is taken only if it alone holds the Base Models package.
 * kind_for labels a folder by the first detected installation it matches through same_folder,
 * which compares folders after folder_form has made slashes, trailing separators and case alike.
 * The target can also be written out as JSON with its path and kind name.
 */
#include "velko/app/targets.hpp"

#include "velko/app/links.hpp"
#include "velko/app/text.hpp"
#include "velko/base/text.hpp"
#include "velko/install/folders.hpp"

#include <algorithm>
#include <system_error>

namespace velko::app {

namespace fs = std::filesystem;
using install::SimInstall;

namespace {

std::string folder_form(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return unicode_lower(text);
}

// A path with a NUL in it names no folder, although the system would look only at the part
// before the NUL: taking it would make every package folder under it that shorter folder itself.
bool names_no_folder(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// Errors such as missing permission count as no directory, since the error_code overload reports
// them instead of throwing.
bool is_existing_directory(const fs::path& path)
{
    if (names_no_folder(path)) return false;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

bool chosen_folder_exists(const fs::path& folder)
{
    // A relative folder would mean whatever the working folder makes of it, and not the same
    // folder on the next start.
    return folder.is_absolute() && is_existing_directory(folder);
}

namespace {

// A folder that matches no detected installation's Community folder is custom; with two matches,
// the earlier one in installs decides.
TargetKind kind_for(const fs::path& folder, const std::vector<SimInstall>& installs)
{
    for (const SimInstall& install : installs) {
        if (same_folder(install.community, folder)) return target_kind_of(install.edition);
    }
    return TargetKind::custom;
}

// With several (or no) candidates, the one whose Base Models package folder exists; none when a
// package folder can't be checked.
const SimInstall* choose_installation(const std::vector<const SimInstall*>& candidates)
{
    // A single candidate is taken without looking for its package folder; an empty list gives an
    // empty holding list and so none.
    if (candidates.size() == 1) return candidates.front();
    std::vector<const SimInstall*> holding;
    for (const SimInstall* candidate : candidates) {
        auto folder = resolve_folder(candidate->community / kBaseModelsId);
        // One candidate whose package folder can't be resolved gives none for all, even if another
        // candidate holds the package.
        if (!folder) return nullptr;
        if (folder->exists) holding.push_back(candidate);
    }
    // Two or more holding, or none holding, leave the choice to the user.
    return holding.size() == 1 ? holding.front() : nullptr;
}

} // namespace

std::string_view target_kind_name(TargetKind kind)
{
    switch (kind) {
    case TargetKind::library: return "library";
    case TargetKind::store: return "store";
    case TargetKind::steam: return "steam";
    // custom shares the fallback return with any value outside the listed ones.
    case TargetKind::custom: break;
    }
    return "custom";
}

TargetKind target_kind_of(Edition edition)
{
    switch (edition) {
    case Edition::store: return TargetKind::store;
    case Edition::steam: return TargetKind::steam;
    // A standalone edition has no kind of its own and counts as custom.
    case Edition::standalone: break;
    }
    return TargetKind::custom;
}

Result<nlohmann::ordered_json> install_target_json(const InstallTarget& target)
{
    // A JSON string must be valid UTF-8, so a bad path becomes an error before any object is
    // built.
    if (!is_valid_utf8(target.path.native())) return Error("path contains invalid UTF-8 characters");
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = target.path.native();
    out["kind"] = target_kind_name(target.kind);
    return out;
}

Result<InstallTarget> resolve_install_target(const Settings& settings, Sim sim, const install::EnvFolders& env)
{
    // The library override applies to both simulators alike; if it is set but missing, the
    // per-simulator choices are not tried.
    if (settings.library) {
        if (is_existing_directory(*settings.library)) return InstallTarget{*settings.library, TargetKind::library};
        return Error::msg("The override folder doesn't exist: {}", settings.library->native());
    }
    // Installs are found even when a folder was chosen, so that the chosen folder can be labelled
    // by kind.
    const std::vector<SimInstall> installs = install::find_sim_installs(sim, env);
    if (auto chosen = settings.community.find(std::string(sim_key(sim))); chosen != settings.community.end()) {
        const fs::path& folder = chosen->second;
        // An existing chosen folder wins even if it matches no installation, in which case it is
        // custom; a missing or relative one is an error, not a fallback to detection.
        if (chosen_folder_exists(folder)) return InstallTarget{folder, kind_for(folder, installs)};
        return Error::msg("The folder chosen for {} in Settings doesn't exist ({})", sim_short_name(sim),
                          folder.native());
    }
    std::vector<const SimInstall*> candidates;
    for (const SimInstall& install : installs) {
        // Only installs whose Community folder exists and whose path has no NUL become candidates.
        if (install.communityExists && !names_no_folder(install.community)) candidates.push_back(&install);
    }
    if (const SimInstall* chosen = choose_installation(candidates))
        return InstallTarget{chosen->community, kind_for(chosen->community, installs)};
    // Candidates that couldn't be narrowed to one ask the user to choose; no candidates at all
    // means nothing was found.
    if (!candidates.empty())
        return Error::msg("Choose the edition or installation folder for {} in Settings before continuing",
                          sim_short_name(sim));
    return Error::msg("We couldn't find {}'s Community folder. Choose it in Settings before continuing",
                      sim_short_name(sim));
}

Result<InstallTarget> install_target_for(const Settings& settings, Sim sim, const AppEnvironment& env)
{
    return resolve_install_target(settings, sim, env_folders(env));
}

bool same_folder(const fs::path& a, const fs::path& b)
{
    return folder_form(install::display_path(a)) == folder_form(install::display_path(b));
}

bool is_inside_folder(const fs::path& a, const fs::path& b)
{
    const std::string inner = folder_form(utf8_lossy(a.native()));
    // The added backslash keeps siblings out: d:\com\x is not inside d:\co, and a folder is not
    // inside itself.
    const std::string outer = folder_form(utf8_lossy(b.native())) + '\\';
    return inner.starts_with(outer);
}

} // namespace velko::app
