#include "velko/manifest/plan.hpp"

#include "velko/base/text.hpp"

#include <fmt/format.h>

#include <set>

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

std::optional<std::string> validate_release(const Release& release)
{
    // Two units with one id would share a staging folder and an install-state record.
    std::set<std::string_view> seen;
    for (const Unit& unit : release.units) {
        if (!is_plain_folder_name(unit.id)) return fmt::format("unit id {} isn't a plain folder name", debug_quote(unit.id));
        if (!seen.insert(unit.id).second) return fmt::format("unit id {} appears more than once", debug_quote(unit.id));
        if (!is_hex_key(unit.blob.key)) return fmt::format("blob key for {} isn't a SHA-256 hash", unit.id);
    }
    return std::nullopt;
}

bool selection_includes(const Selection& selection, const Unit& unit)
{
    if (unit.set && !selection.sets.contains(*unit.set)) return false;
    if (!selection.models || !unit.model) return true;
    return selection.models->contains(*unit.model);
}

InstallPlan plan_install(const InstallState* state, const Release& release, const Selection& selection)
{
    InstallPlan plan;
    std::set<std::string_view> picked;
    for (const Unit& unit : release.units) {
        if (!selection_includes(selection, unit)) continue;
        picked.insert(unit.id);
        bool same = false;
        if (state) {
            auto it = state->units.find(unit.id);
            same = it != state->units.end() && it->second.contentHash == unit.contentHash;
        }
        (same ? plan.unchanged : plan.install).push_back(&unit);
    }
    plan.remove = unselected_installed_ids(state, picked);
    return plan;
}

std::vector<std::string> unselected_installed_ids(const InstallState* state, const std::set<std::string_view>& picked)
{
    std::vector<std::string> remove;
    if (!state) return remove;
    for (const auto& [id, unit] : state->units) {
        if (!picked.contains(id)) remove.push_back(id);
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
