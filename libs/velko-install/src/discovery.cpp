/*
 * Finds where simulator add-ons go on this machine and gives display names for simulators and
 * editions. find_sim_installs picks the route by Sim: for Sim::xplane12 it reads the installer's
 * list of roots and probes each root for the known traffic clients; for the other sims it reads
 * each edition's UserCfg.opt under the folders from env_folders and takes the
 * InstalledPackagesPath value plus Community. Text written by other programs must be valid UTF-8
 * and is trimmed of any Unicode white space. Paths are compared by drive or network prefix,
 * rootedness and named parts, so a root listed twice is handled once.
 */
#include "velko/install/discovery.hpp"

#include "velko/base/text.hpp"
#include "velko/platform/fs.hpp"

#include <algorithm>
#include <cctype>

namespace velko::install {

namespace fs = std::filesystem;

namespace {

// info() indexes kSimInfo by the Sim value, so the rows must stay in the enum's order.
struct SimInfo {
    std::string_view key, short_name, name;
};
constexpr SimInfo kSimInfo[] = {
    {"msfs2024", "MSFS 2024", "Microsoft Flight Simulator 2024"},
    {"msfs2020", "MSFS 2020", "Microsoft Flight Simulator 2020"},
    {"xplane12", "X-Plane 12", "X-Plane 12"},
};
// Both arrays are indexed by the Edition value, so they follow the enum's order and stay the same
// length.
constexpr std::string_view kEditionKeys[] = {"store", "steam", "standalone"};
constexpr std::string_view kEditionNames[] = {"Store", "Steam", "Standalone"};

const SimInfo& info(Sim sim) { return kSimInfo[static_cast<size_t>(sim)]; }

// Where each Microsoft simulator keeps UserCfg.opt: the Store package (under LOCALAPPDATA) and
// the Steam folder (under APPDATA).
struct MsfsCfg {
    std::string_view store_package, steam_folder;
};
MsfsCfg msfs_cfg(Sim sim)
{
    if (sim == Sim::msfs2024) return {"Microsoft.Limitless_8wekyb3d8bbwe", "Microsoft Flight Simulator 2024"};
    return {"Microsoft.FlightSimulator_8wekyb3d8bbwe", "Microsoft Flight Simulator"};
}

constexpr std::string_view kPackagesKey = "InstalledPackagesPath ";

// Decodes the character at text[i] of valid UTF-8 text and sets its length.
char32_t decode_at(std::string_view text, size_t i, size_t& len)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    // Example: lead byte 0xC3 is below 0xE0, so len is 2 and the mask 0x7F >> 2 = 0x1F keeps 0x03;
    // a next byte 0xA9 adds its low six bits 0x29, giving (0x03 << 6) | 0x29 = 0xE9. The text must
    // be valid UTF-8, since continuation bytes are read without bounds checks.
    len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp;
}

// Unicode White_Space: configuration files written by other programs may pad with any of them.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text)
{
    // decode_at sets len on each call, so the loop always advances by a whole character.
    size_t i = 0, len = 0;
    while (i < text.size() && is_white_space(decode_at(text, i, len))) i += len;
    return text.substr(i);
}

std::string_view trim_end(std::string_view text)
{
    size_t end = text.size(), len = 0;
    // Walks backward one character at a time: step over continuation bytes (10xxxxxx) to the lead
    // byte, decode, and stop at the first non-space, so a multi-byte space such as U+3000 at the
    // end is removed whole.
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Strips only at one end, byte by byte; if every byte is in `chars` the result is empty.
std::string_view trim_chars(std::string_view text, std::string_view chars, bool front)
{
    if (front) {
        size_t i = text.find_first_not_of(chars);
        return i == std::string_view::npos ? std::string_view{} : text.substr(i);
    }
    size_t i = text.find_last_not_of(chars);
    return i == std::string_view::npos ? std::string_view{} : text.substr(0, i + 1);
}

// The whole file as UTF-8 text; nothing when it can't be read or isn't UTF-8.
std::optional<std::string> read_text(const fs::path& file)
{
    // Rejecting invalid UTF-8 here is what lets decode_at skip its own checks later.
    auto text = platform::read_file(file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Lines split at '\n', each without the '\r' of a CRLF ending.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only a '\r' followed by '\n' is dropped; a last line with no '\n' keeps its '\r', which
        // trim then removes as white space. A trailing '\n' adds no empty final line, because the
        // loop stops on empty text.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

bool is_dir(const fs::path& path)
{
    // With the error_code form, a path that can't be inspected counts as no folder instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// A path as Windows compares it: its prefix and whether it is rooted, then its named parts.
struct PathParts {
    std::string prefix; // "C:" with the drive letter upper-cased, or "\\" for a network path
    bool rooted = false;
    std::vector<std::string_view> parts;
    bool operator==(const PathParts&) const = default;
};

PathParts path_parts(std::string_view text)
{
    PathParts out;
    // Example: "c:\X" and "C:/X/" both give prefix "C:", rooted true and parts {"X"}, so they
    // compare equal. Parts are otherwise compared case by case, and ".." is kept as a part.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        out.prefix = {static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))), ':'};
        text.remove_prefix(2);
    } else if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
        out.prefix = "\\\\";
    }
    out.rooted = !text.empty() && is_sep(text[0]);
    while (!text.empty()) {
        size_t n = 0;
        while (n < text.size() && !is_sep(text[n])) ++n;
        std::string_view part = text.substr(0, n);
        if (!part.empty() && part != ".") out.parts.push_back(part);
        // std::min stops the last part, which has no separator after it, from removing past the
        // end.
        text.remove_prefix(std::min(n + 1, text.size()));
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b) { return path_parts(a) == path_parts(b); }

std::vector<SimInstall> find_msfs_installs(Sim sim, const EnvFolders& env)
{
    const MsfsCfg cfg = msfs_cfg(sim);
    std::vector<SimInstall> out;
    // An unreadable config, or one without the key, adds nothing for that edition.
    auto add = [&](Edition edition, const fs::path& file) {
        if (auto found = read_installed_packages_path(sim, edition, file)) out.push_back(std::move(*found));
    };
    // The store edition's file is under local app data, the steam edition's under app data; each
    // is tried only when its variable was set.
    if (env.local_app_data) add(Edition::store, user_cfg_path(*env.local_app_data, cfg.store_package));
    if (env.app_data) add(Edition::steam, *env.app_data / cfg.steam_folder / "UserCfg.opt");
    return out;
}

// The X-Plane roots listed by its installer, each with the traffic clients found in it.
std::vector<SimInstall> find_xplane_installs(const EnvFolders& env)
{
    std::vector<SimInstall> out;
    if (!env.local_app_data) return out;
    auto text = read_text(*env.local_app_data / "x-plane_install_12.txt");
    if (!text) return out;
    std::vector<fs::path> taken;
    for (std::string_view line : split_lines(*text)) {
        // Trailing separators are removed; a line made only of separators or white space becomes
        // empty and is skipped.
        std::string_view root_text = trim_chars(trim(line), "/\\", false);
        if (root_text.empty()) continue;
        fs::path root(root_text);
        // A root that isn't a folder now, or equals one already handled, adds no entries.
        if (!is_dir(root) || contains_same_path(taken, root)) continue;
        std::string lower(root_text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Example: "D:\Games\SteamApps\common\XP12" lowers to contain "steamapps", so it is
        // Edition::steam; any other root is standalone.
        const Edition edition =
            lower.find("steamapps") != std::string::npos ? Edition::steam : Edition::standalone;
        const size_t before = out.size();
        for (const auto& client : kXpmp2Clients) {
            if (auto found = probe_xpmp2_client(root, edition, client)) out.push_back(std::move(*found));
        }
        // With no client yet, point at the first one's model folder so the user sees where to go.
        if (out.size() == before) {
            const auto& first = kXpmp2Clients[0];
            // Marked as not existing, since none of the clients was found under this root.
            out.push_back({root / first.model_folder, std::string(first.name), false, Sim::xplane12, edition});
        }
        taken.push_back(std::move(root));
    }
    return out;
}

} // namespace

std::string_view sim_key(Sim sim) { return info(sim).key; }
std::string_view sim_short_name(Sim sim) { return info(sim).short_name; }
std::string_view sim_name(Sim sim) { return info(sim).name; }

std::optional<Sim> sim_from_key(std::string_view key)
{
    // Linear search over kAllSims; an unknown key gives nullopt.
    for (Sim sim : kAllSims) {
        if (sim_key(sim) == key) return sim;
    }
    return std::nullopt;
}

std::string_view edition_key(Edition edition) { return kEditionKeys[static_cast<size_t>(edition)]; }
std::string_view edition_name(Edition edition) { return kEditionNames[static_cast<size_t>(edition)]; }

EnvFolders env_folders(const EnvLookup& env)
{
    auto folder = [&](const char* name) -> std::optional<fs::path> {
        // env is the caller's lookup, so tests can pass values without touching the real
        // environment.
        auto value = env(name);
        // An empty value would make every lookup relative to the current folder.
        if (!value || value->empty()) return std::nullopt;
        return fs::path(*value);
    };
    return {folder("LOCALAPPDATA"), folder("APPDATA")};
}

fs::path user_cfg_path(const fs::path& local_app_data, std::string_view store_package)
{
    return local_app_data / "Packages" / store_package / "LocalCache" / "UserCfg.opt";
}

std::optional<SimInstall> read_installed_packages_path(Sim sim, Edition edition, const fs::path& file)
{
    auto text = read_text(file);
    if (!text) return std::nullopt;
    for (std::string_view line : split_lines(*text)) {
        line = trim_start(line);
        // The key includes its trailing space and must start the line after leading white space;
        // the first line with a non-empty value wins.
        if (line.substr(0, kPackagesKey.size()) != kPackagesKey) continue;
        std::string_view value = trim(line.substr(kPackagesKey.size()));
        // Every leading and trailing quote is removed. Example: `InstalledPackagesPath "D:\Pkgs"`
        // gives D:\Pkgs, and the result is D:\Pkgs\Community.
        value = trim_chars(trim_chars(value, "\"", true), "\"", false);
        if (value.empty()) continue;
        fs::path community = fs::path(value) / "Community";
        const bool exists = is_dir(community);
        // Returned even when Community is absent, with exists false.
        return SimInstall{std::move(community), std::nullopt, exists, sim, edition};
    }
    return std::nullopt;
}

std::optional<SimInstall> probe_xpmp2_client(const fs::path& root, Edition edition,
                                             const Xpmp2Client& client)
{
    fs::path models = root / client.model_folder;
    // Nothing is returned unless the folder two levels above the model folder exists; the model
    // folder itself may be missing and is then reported with exists false.
    if (!is_dir(models.parent_path().parent_path())) return std::nullopt;
    const bool exists = is_dir(models);
    return SimInstall{std::move(models), std::string(client.name), exists, Sim::xplane12, edition};
}

bool contains_same_path(const std::vector<fs::path>& paths, const fs::path& path)
{
    return std::any_of(paths.begin(), paths.end(),
                       [&](const fs::path& p) { return same_path(p.native(), path.native()); });
}

std::vector<SimInstall> find_sim_installs(Sim sim, const EnvFolders& env)
{
    // Every sim other than Sim::xplane12 takes the config-file route.
    return sim == Sim::xplane12 ? find_xplane_installs(env) : find_msfs_installs(sim, env);
}

} // namespace velko::install
