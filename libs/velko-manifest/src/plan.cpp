#include "velko/manifest/plan.hpp"

#include "velko/base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace velko::manifest {
namespace {

bool is_plain_folder_name(std::string_view id)
{
    if (id.empty()) return false;
    const char first = id.front();
    const char last = id.back();
    if (first == ' ' || first == '.' || last == ' ' || last == '.') return false;
    for (unsigned char c : id) {
        // A control character (NUL above all) would cut or change the folder name on disk.
        if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool is_hex_key(std::string_view key)
{
    if (key.size() != 64) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// A name as the Windows file system takes it: trailing dots and spaces are dropped, so
// "velko-install-state.json. " names the record itself there.
std::string_view as_stored(std::string_view name)
{
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    return name;
}

// The name itself, or its temporary name while it is being written.
bool is_own_file_name(std::string_view name, std::string_view own)
{
    if (ends_with_ascii_ci(name, kTemporarySuffix)) name.remove_suffix(kTemporarySuffix.size());
    return equals_ascii_ci(name, own);
}

// Whether installing the file would write over, or into, something the program keeps for itself.
// The layout files exist only for a release with a package manifest, so without one the release may
// ship files of those names. A folder of any of the names is refused whatever the release: an
// uninstall deletes the layout files as files, and a later release may bring a package manifest.
bool is_own_path(std::string_view path, bool has_layout)
{
    const size_t slash = path.find('/');
    const std::string_view first = as_stored(path.substr(0, slash));
    if (equals_ascii_ci(first, kStagingFolderName)) return true;
    const bool layout_too = has_layout || slash != std::string_view::npos;
    for (const std::string_view own : kOwnFileNames)
        if ((layout_too || own == kStateFileName) && is_own_file_name(first, own)) return true;
    return false;
}

// What holds a name in the staging folder: a unit's folder or marker, or a blob's download file,
// which the units of one blob share.
struct StagingName {
    std::string_view unit;
    bool blob = false;
};

// Enters the unit's names in the staging folder into `taken`; the message when one of them is
// already another's, so that one unit's entry would stand where another's goes.
std::optional<std::string> take_staging_names(std::unordered_map<std::string, StagingName>& taken, const Unit& unit)
{
    const std::pair<std::string, bool> names[] = {{unit.id, false},
                                                  {unit.id + std::string(kStagedSuffix), false},
                                                  {unit.blob.key + std::string(kBlobFileSuffix), true}};
    for (const auto& [name, blob] : names) {
        const auto [at, added] = taken.try_emplace(name, StagingName{unit.id, blob});
        if (added || (blob && at->second.blob)) continue;
        if (at->second.unit == unit.id)
            return fmt::format("unit id {} is also the name of its own download in the staging folder", debug_quote(unit.id));
        return fmt::format("unit ids {} and {} clash in the staging folder", debug_quote(at->second.unit),
                           debug_quote(unit.id));
    }
    return std::nullopt;
}

template <typename Name>
std::map<std::string_view, GroupTotals> totals_by(const Release& release, Name name)
{
    std::map<std::string_view, GroupTotals> totals;
    for (const Unit& unit : release.units) {
        const std::optional<std::string>& group = name(unit);
        if (!group) continue;
        GroupTotals& t = totals[*group];
        t.installBytes = saturating_add(t.installBytes, installed_size(unit));
        t.downloadBytes = saturating_add(t.downloadBytes, unit.blob.size);
        if (unit.kind == UnitKind::livery) ++t.liveries;
    }
    return totals;
}

} // namespace

bool is_own_name(std::string_view name)
{
    return std::any_of(kOwnFileNames.begin(), kOwnFileNames.end(),
                       [&](std::string_view own) { return is_own_file_name(name, own); });
}

bool is_own_temporary_name(std::string_view name)
{
    return ends_with_ascii_ci(name, kTemporarySuffix) && is_own_name(name);
}

std::optional<std::string> validate_release(const Release& release)
{
    // Two units with one id would share a staging folder and an install-state record.
    std::set<std::string_view> seen;
    std::unordered_map<std::string, StagingName> staging_names;
    const bool has_layout = !release.packageManifest.is_null();
    for (const Unit& unit : release.units) {
        if (!is_plain_folder_name(unit.id)) return fmt::format("unit id {} isn't a plain folder name", debug_quote(unit.id));
        if (!seen.insert(unit.id).second) return fmt::format("unit id {} appears more than once", debug_quote(unit.id));
        if (!is_hex_key(unit.blob.key)) return fmt::format("blob key for {} isn't a SHA-256 hash", unit.id);
        if (auto clash = take_staging_names(staging_names, unit)) return clash;
        for (const FileEntry& file : unit.files)
            if (is_own_path(file.path, has_layout))
                return fmt::format("unit {} lists {}, a path this app keeps for its own files", unit.id, file.path);
    }
    return std::nullopt;
}

bool selection_includes(const Selection& selection, const Unit& unit)
{
    if (unit.set && !selection.sets.contains(*unit.set)) return false;
    if (!selection.models || !unit.model) return true;
    return selection.models->contains(*unit.model);
}

namespace {

// The installed units in the state's order, each marked once a picked unit has its id. A flat
// open-addressing index finds them with about one memory access per unit, so planning stays linear
// in the number of units even when the records no longer fit in the processor's caches.
class InstalledIndex {
public:
    explicit InstalledIndex(const InstallState* state)
    {
        if (!state) return;
        entries_.reserve(state->units.size());
        for (const auto& [id, unit] : state->units) entries_.push_back({id, unit.contentHash, false});
        size_t size = 16;
        while (size < entries_.size() * 2) size *= 2;
        mask_ = size - 1;
        slots_.assign(size, Slot{});
        for (uint32_t i = 0; i < entries_.size(); ++i) {
            const size_t h = std::hash<std::string_view>{}(entries_[i].id);
            size_t at = h & mask_;
            while (slots_[at].index_plus_one) at = (at + 1) & mask_;
            slots_[at] = {static_cast<uint32_t>(h), i + 1};
        }
    }

    // The installed entry with this id, marked as picked; null when the id isn't installed.
    InstalledUnitEntry* pick(std::string_view id)
    {
        if (entries_.empty()) return nullptr;
        const size_t h = std::hash<std::string_view>{}(id);
        for (size_t at = h & mask_; slots_[at].index_plus_one; at = (at + 1) & mask_) {
            InstalledUnitEntry& e = entries_[slots_[at].index_plus_one - 1];
            if (slots_[at].hash == static_cast<uint32_t>(h) && e.id == id) {
                e.picked = true;
                return &e;
            }
        }
        return nullptr;
    }

    const std::vector<InstalledUnitEntry>& entries() const { return entries_; }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t index_plus_one = 0;
    };
    std::vector<InstalledUnitEntry> entries_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

} // namespace

InstallPlan plan_install(const InstallState* state, const Release& release, const Selection& selection)
{
    InstallPlan plan;
    InstalledIndex installed(state);
    for (const Unit& unit : release.units) {
        if (!selection_includes(selection, unit)) continue;
        const InstalledUnitEntry* entry = installed.pick(unit.id);
        const bool same = entry && entry->contentHash == unit.contentHash;
        (same ? plan.unchanged : plan.install).push_back(&unit);
    }
    plan.remove = unselected_installed_ids(installed.entries());
    return plan;
}

std::vector<std::string> unselected_installed_ids(const std::vector<InstalledUnitEntry>& installed)
{
    std::vector<std::string> remove;
    for (const auto& entry : installed) {
        if (!entry.picked) remove.emplace_back(entry.id);
    }
    return remove;
}

uint64_t download_size(const std::vector<const Unit*>& units)
{
    uint64_t total = 0;
    for (const Unit* unit : units) total = saturating_add(total, unit->blob.size);
    return total;
}

uint64_t installed_size(const Unit& unit)
{
    uint64_t total = 0;
    for (const FileEntry& f : unit.files) total = saturating_add(total, f.size);
    return total;
}

std::map<std::string_view, GroupTotals> totals_by_set(const Release& release)
{
    return totals_by(release, [](const Unit& u) -> const std::optional<std::string>& { return u.set; });
}

std::map<std::string_view, GroupTotals> totals_by_model(const Release& release)
{
    return totals_by(release, [](const Unit& u) -> const std::optional<std::string>& { return u.model; });
}

} // namespace velko::manifest
