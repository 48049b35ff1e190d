/*
 * Deletes derived model cache files, whose lower-cased names end in ".xpmp2.obj", from the folders
 * named by a remembered list of slash-separated paths. remove_stale_xpmp2_caches groups that list
 * by folder into lower-cased model stems (.obj) and texture stems (.dds, .png). clean_folder then
 * reads each folder once and removes each cache file whose name refers to one of those stems. A
 * file that any installed unit lists is kept, and Listed builds that lookup only when the first
 * stale name is met, sharing it across folders.
 */
#include "velko/install/xpmp2.hpp"

#include "velko/base/text.hpp"
#include "velko/install/state_file.hpp"
#include "velko/platform/fs.hpp"

#include <map>
#include <optional>
#include <set>
#include <unordered_set>

namespace velko::install {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCacheSuffix = ".xpmp2.obj";

struct Stems {
    std::set<std::string> models;
    std::set<std::string> textures;
};

// Only A to Z change, so the bytes of multi-byte UTF-8 sequences pass through unchanged.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Stems per folder text, folders in byte order.
std::map<std::string, Stems> collect_stems(const std::vector<std::string>& remembered)
{
    std::map<std::string, Stems> folders;
    for (const std::string& path : remembered) {
        const size_t slash = path.rfind('/');
        // A path without a slash goes under the empty folder text, which the caller maps to the
        // package folder itself.
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = ascii_lower(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1));
        const size_t dot = name.rfind('.');
        // Names without a dot are dropped before folders[folder] runs, but any other extension
        // still creates an empty Stems entry, which the caller skips.
        if (dot == std::string::npos) continue;
        Stems& stems = folders[folder];
        const std::string_view ext = std::string_view(name).substr(dot + 1);
        // A cache file among the remembered paths is not a model itself; e.g.
        // "SimObjects/A/Plane.OBJ" adds "plane" to the models of folder "SimObjects/A".
        if (ext == "obj" && !is_xpmp2_cache_name(name)) stems.models.insert(name.substr(0, dot));
        else if (ext == "dds" || ext == "png") stems.textures.insert(name.substr(0, dot));
    }
    return folders;
}

// A cache file's base is made from "<model>.<texture>"; either side going stale condemns it.
bool is_stale(const std::string& lower_name, const Stems& stems)
{
    // The suffix was checked by the caller, so this cut cannot underflow. E.g.
    // "plane.skin.xpmp2.obj" gives first "plane" and rest "skin"; "plane.xpmp2.obj" gives first
    // "plane" and an empty rest.
    const std::string_view base = std::string_view(lower_name).substr(0, lower_name.size() - kCacheSuffix.size());
    const size_t dot = base.find('.');
    const std::string first(base.substr(0, dot));
    const std::string rest(dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1));
    return stems.models.count(first) > 0 || stems.textures.count(rest) > 0;
}

// The paths the install lists, gathered only when a stale cache name is met, which is rare.
class Listed {
public:
    explicit Listed(const std::map<std::string, manifest::InstalledUnit>& units) : units_(units) {}
    bool contains(const std::string& path)
    {
        // Built at most once; the views point into the strings of units_, so that map must outlive
        // this object.
        if (!paths_) {
            paths_.emplace();
            for (const auto& [id, unit] : units_)
                for (const manifest::FileEntry& file : unit.files) paths_->insert(file.path);
        }
        return paths_->contains(path);
    }

private:
    const std::map<std::string, manifest::InstalledUnit>& units_;
    std::optional<std::unordered_set<std::string_view>> paths_;
};

Status clean_folder(const fs::path& dir, const std::string& text, const Stems& stems, Listed& listed)
{
    auto reader = platform::FolderReader::open(dir);
    if (!reader) {
        // A folder that does not exist has nothing to clean.
        if (reader.error().is_not_found()) return ok();
        return tl::unexpected(std::move(reader.error()).context("reading {}", platform::display(dir)));
    }
    for (;;) {
        const auto entry = TRY(reader->next());
        if (!entry) return ok();
        const std::string raw = entry->path.filename().native();
        // The lowered name is only for matching; the raw name builds the path looked up in the
        // install's list, so that lookup is case-sensitive.
        const std::string name = ascii_lower(utf8_lossy(raw));
        if (!is_xpmp2_cache_name(name) || !is_stale(name, stems)) continue;
        if (listed.contains(text.empty() ? raw : text + "/" + raw)) continue;
        TRY(platform::remove_file(entry->path).context("removing {}", platform::display(entry->path)));
    }
}

} // namespace

bool is_xpmp2_cache_name(std::string_view name)
{
    // Strictly longer, so a name that is only the suffix never counts as a cache.
    return name.size() > kCacheSuffix.size() && ends_with_ascii_ci(name, kCacheSuffix);
}

Status remove_stale_xpmp2_caches(const fs::path& folder, const std::vector<std::string>& remembered,
                                 const std::map<std::string, manifest::InstalledUnit>& units)
{
    Listed listed(units);
    for (const auto& [text, stems] : collect_stems(remembered)) {
        if (stems.models.empty() && stems.textures.empty()) continue;
        // A join error ends the whole call, and folders later in byte order are left uncleaned.
        const fs::path dir = text.empty() ? folder : TRY(join_manifest_path(folder, text));
        TRY(clean_folder(dir, text, stems, listed));
    }
    return ok();
}

} // namespace velko::install
