/*
 * Builds, checks, serializes and stores the folder settings that decide where add-ons install for
 * each listed simulator. settings_locations first runs check_folders over the chosen Community
 * folders. sim_location then resolves each simulator's install target and Base Models package into
 * a Location, which the to_json overloads and serialize_locations turn into compact JSON for the
 * front end. store_settings is the write path: it reloads the file's settings and swaps in only
 * the library and Community choices. It refuses them when check_folders finds an error, writes the
 * file under the file lock, and then updates the held launch settings to match.
 */
#include "velko/app/locations.hpp"

#include "velko/app/catalogue.hpp"
#include "velko/app/log_targets.hpp"
#include "velko/app/overview.hpp"
#include "velko/app/targets.hpp"
#include "velko/install/folders.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace velko::app {
namespace fs = std::filesystem;
using install::display_path;

namespace {

// settings_locations gives each simulator listed here one entry, keyed by its sim_key.
constexpr Sim kLocationSims[] = {Sim::msfs2024, Sim::msfs2020};

// An absent text becomes JSON null rather than an empty string, so the front end can tell the two
// apart.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

template <typename T>
nlohmann::ordered_json json_list(const std::vector<T>& items)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const T& item : items) list.push_back(to_json(item));
    return list;
}

// The short name of a known Microsoft simulator key; any other key stands for itself.
std::string chosen_sim_name(const std::string& key)
{
    // The dereference relies on the key having just matched one of the two known keys; any other
    // key appears in messages exactly as stored.
    if (key == sim_key(Sim::msfs2024) || key == sim_key(Sim::msfs2020)) return std::string(sim_short_name(*install::sim_from_key(key)));
    return key;
}

// The parts of a folder as Windows names it: either slash separates; repeated and trailing
// separators and "." parts don't count; letter case does.
struct FolderParts {
    bool rooted = false;
    std::vector<std::string_view> parts;
    bool operator==(const FolderParts&) const = default;
};

// Splits on every slash or backslash and keeps views into text, so the result is only usable while
// that string lives. Example: "\\A//B\\.\\" gives rooted true and parts {"A","B"}, while "a/B" and
// "a/b" differ. An empty text gives rooted false and no parts.
FolderParts folder_parts(const std::string& text)
{
    FolderParts out;
    out.rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
    size_t start = 0;
    // The bound is inclusive so the part after the last separator is read; once end reaches the
    // size, start becomes size + 1 and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        if (!part.empty() && part != ".") out.parts.push_back(part);
        start = end + 1;
    }
    return out;
}

// Two absent folders count as the same, and an absent and a present one never do. Present ones
// compare by their FolderParts, so "C:\\A\\" equals "C:/A".
bool same_components(const std::optional<fs::path>& a, const std::optional<fs::path>& b)
{
    if (!a || !b) return !a && !b;
    return folder_parts(a->native()) == folder_parts(b->native());
}

std::string folder_or_automatic(const std::optional<fs::path>& folder)
{
    return folder ? folder->native() : std::string("automatic");
}

std::optional<fs::path> entry(const std::map<std::string, fs::path>& community, const std::string& key)
{
    const auto it = community.find(key);
    if (it == community.end()) return std::nullopt;
    return it->second;
}

// Folders compare by parts, not by text, so a save that only changes separators or adds a trailing
// slash logs nothing for that folder. Keys from both maps are merged, so added and removed
// Community choices are reported as changes from or to automatic.
void log_folder_changes(const Settings& old, const Settings& saved)
{
    const auto log = logger(kSettingsTarget);
    bool changed = false;
    if (!same_components(old.library, saved.library)) {
        log->info("Developer library folder changed from {} to {}", folder_or_automatic(old.library),
                  folder_or_automatic(saved.library));
        changed = true;
    }
    std::set<std::string> keys;
    for (const auto& [key, folder] : old.community) keys.insert(key);
    for (const auto& [key, folder] : saved.community) keys.insert(key);
    for (const std::string& key : keys) {
        const auto before = entry(old.community, key);
        const auto after = entry(saved.community, key);
        if (same_components(before, after)) continue;
        log->info("Community folder for {} changed from {} to {}", key, folder_or_automatic(before),
                  folder_or_automatic(after));
        changed = true;
    }
    if (!changed) log->info("Settings saved, no folder changes");
}

// root is filled before resolving so the front end still sees the chosen folder when resolution
// fails: the library wins over this simulator's Community choice, and with neither it stays empty.
// Any later failure returns the partly filled Location with error set; on success root is replaced
// by the resolved target.
Location sim_location(const Settings& settings, Sim sim, const install::EnvFolders& env, const FolderCheck& check)
{
    const std::string key(sim_key(sim));
    Location loc;
    if (settings.library)
        loc.root = display_path(*settings.library);
    else if (auto chosen = entry(settings.community, key))
        loc.root = display_path(*chosen);
    // The check's message is kept apart from error, so one entry can show a validation problem
    // alongside a resolution result.
    if (auto it = check.errors.find(key); it != check.errors.end()) loc.validationError = it->second;
    const std::vector<install::SimInstall> installs = install::find_sim_installs(sim, env);
    loc.choices = location_choices(installs, sim, env);

    const auto target = resolve_install_target(settings, sim, env);
    if (!target) {
        loc.error = target.error().message();
        return loc;
    }
    loc.root = display_path(target->path);
    loc.addons = location_addons(target->path, sim, env);
    const auto resolved = resolve_folder(target->path / kBaseModelsId);
    if (!resolved) {
        loc.error = resolved.error().message();
        return loc;
    }
    loc.edition = install_edition_for(sim, kBaseModelsId, resolved->folder, env);
    loc.packagePath = display_path(resolved->folder);
    loc.exists = resolved->exists;
    loc.hasContent = resolved->exists && has_install_state(resolved->folder);
    loc.isLink = resolved->link.has_value();
    loc.connections = collect_connections(installs, kBaseModelsId, target->path, resolved->folder);
    return loc;
}

} // namespace

nlohmann::ordered_json to_json(const Connection& c)
{
    return {{"path", c.path},
            {"community", c.community},
            {"edition", c.edition},
            {"status", connection_status_word(c.status)},
            {"target", optional_json(c.target)},
            {"error", optional_json(c.error)}};
}

nlohmann::ordered_json to_json(const Location& l)
{
    return {{"root", optional_json(l.root)},
            {"packagePath", optional_json(l.packagePath)},
            {"exists", l.exists},
            {"hasContent", l.hasContent},
            {"isLink", l.isLink},
            {"edition", optional_json(l.edition)},
            {"connections", json_list(l.connections)},
            {"error", optional_json(l.error)},
            {"validationError", optional_json(l.validationError)},
            {"addons", json_list(l.addons)},
            {"choices", json_list(l.choices)}};
}

nlohmann::ordered_json to_json(const Locations& locations)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [key, location] : locations) j[key] = to_json(location);
    return j;
}

namespace {

std::string compact(const nlohmann::ordered_json& j)
{
    // No indentation, non-ASCII kept as is, and invalid UTF-8 replaced by the replacement
    // character, so dumping doesn't throw on bad text.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

std::string serialize_locations(const Locations& locations) { return compact(to_json(locations)); }

Result<std::string> serialize_settings_view(const SettingsView& view)
{
    nlohmann::ordered_json j;
    // A library or Community path that isn't valid UTF-8 fails the whole view here rather than
    // being replaced.
    j["saved"] = TRY(settings_for_front_end(view.saved, view.defaultSource));
    j["activeOverrides"] = view.activeOverrides;
    j["launchWarnings"] = view.launchWarnings;
    j["defaultSource"] = view.defaultSource;
    j["defaultChannel"] = kDefaultChannel;
    j["locations"] = to_json(view.locations);
    return compact(j);
}

// Yields one Connection per install whose Community folder exists, describing what sits at addon
// inside it relative to package_folder. A link_status failure marks just that entry as error.
// Otherwise the install whose Community folder is the selected one is marked selected, overriding
// the link status, and any link target found is reported.
std::vector<Connection> collect_connections(const std::vector<install::SimInstall>& installs, std::string_view addon,
                                            const std::optional<fs::path>& selected, const fs::path& package_folder)
{
    std::vector<Connection> out;
    for (const install::SimInstall& install : installs) {
        if (!install.communityExists) continue;
        const fs::path path = install.community / addon;
        Connection c;
        c.path = display_path(path);
        c.community = display_path(install.community);
        c.edition = edition_name(install.edition);
        const auto status = link_status(path, package_folder);
        if (!status) {
            c.status = ConnectionStatus::error;
            c.error = status.error().message();
        } else {
            c.status = selected && same_folder(*selected, install.community) ? ConnectionStatus::selected
                                                                             : status->status;
            if (status->target) c.target = display_path(*status->target);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Makes two passes over the chosen Community folders. The first flags every folder that doesn't
// exist. The second flags each remaining folder that is nested inside a detected Community folder
// or contains one; a folder identical to a detected one is allowed. The second pass skips keys
// already flagged, so each key gets at most one message, and first holds the earliest, so missing
// folders are reported before nesting.
FolderCheck check_folders(const Settings& settings, const install::EnvFolders& env)
{
    FolderCheck out;
    const auto record = [&](const std::string& key, std::string message) {
        if (!out.first) out.first = message;
        out.errors.emplace(key, std::move(message));
    };
    for (const auto& [key, folder] : settings.community)
        // The check refuses exactly what the install targets refuse.
        if (!chosen_folder_exists(folder))
            record(key, fmt::format("The folder chosen for {} doesn't exist: {}", chosen_sim_name(key), folder.native()));

    const std::vector<fs::path> communities = detect_sims(env);
    for (const auto& [key, folder] : settings.community) {
        if (out.errors.contains(key)) continue;
        for (const fs::path& community : communities) {
            if (same_folder(community, folder)) continue;
            if (is_inside_folder(folder, community) || is_inside_folder(community, folder)) {
                record(key, fmt::format("{} is inside a Community folder, or has one inside it. Choose the Community "
                                        "folder itself, or a library folder outside it.",
                                        folder.native()));
                break;
            }
        }
    }
    return out;
}

Locations settings_locations(const Settings& settings, const AppEnvironment& env)
{
    const install::EnvFolders folders = env_folders(env);
    // The folder checks run once, and both simulators' entries share the result.
    const FolderCheck check = check_folders(settings, folders);
    Locations out;
    for (Sim sim : kLocationSims) out.emplace(std::string(sim_key(sim)), sim_location(settings, sim, folders, check));
    return out;
}

// If the launch settings failed to load, the save fails before touching the file. Only library and
// community come from the argument; every other value in the file and in the held settings is kept
// as it was.
Status store_settings(Launch& launch, SettingsApp app, const Settings& settings)
{
    Launch::Held held = launch.hold();
    const Settings current = TRY(held.settings());
    const Settings old = TRY(load_settings(app));

    Settings to_save = old;
    to_save.library = settings.library;
    to_save.community = settings.community;
    // The first check message, if any, becomes the returned error and nothing is written.
    if (auto first = check_folders(to_save, env_folders(app.env)).first) return Error(std::move(*first));

    std::optional<KeptSettings> backup;
    {
        auto file_lock = TRY(app.file_lock.lock());
        const fs::path path = TRY(settings_path(app.env));
        backup = TRY(write_settings_file(to_save, path));
    }
    if (backup)
        logger(kSettingsTarget)
            ->warn("Settings saved over a settings file {}; the old file was kept as {}", backup->old_file,
                   backup->path.native());
    // Changes are logged against the file's previous values, not the held ones.
    log_folder_changes(old, to_save);

    Settings updated = current;
    updated.library = to_save.library;
    updated.community = to_save.community;
    held.replace(std::move(updated));
    return ok();
}

} // namespace velko::app
