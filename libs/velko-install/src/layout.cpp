#include "velko/install/layout.hpp"

#include "velko/platform/fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velko::install {
namespace fs = std::filesystem;
namespace {

// The state's file entries in unit-id and list order, then stably by path bytes; equal paths
// (recorded by two units) stay, in unit order.
std::vector<const manifest::FileEntry*> sorted_entries(const manifest::InstallState& state)
{
    std::vector<const manifest::FileEntry*> entries;
    for (const auto& [id, unit] : state.units)
        for (const auto& file : unit.files) entries.push_back(&file);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->path < b->path; });
    return entries;
}

Status write_json(const fs::path& folder, const char* name, const nlohmann::ordered_json& value)
{
    const fs::path file = folder / name;
    fs::path temp = file;
    temp += ".tmp";
    return platform::replace_file(file, temp, manifest::to_pretty_text(value));
}

} // namespace

Status write_layout(const fs::path& folder, const manifest::InstallState& state,
                    const nlohmann::ordered_json& package_manifest)
{
    if (package_manifest.is_null()) return ok();

    auto content = nlohmann::ordered_json::array();
    uint64_t total = 0;
    for (const manifest::FileEntry* entry : sorted_entries(state)) {
        // The path was checked when the file was moved into place; appending the text (rather
        // than path joining, which lets an absolute path replace the folder) keeps it below.
        const platform::FileMeta meta = TRY(platform::metadata(fs::path(folder.native() + "/" + entry->path)));
        const uint64_t date = TRY(platform::filetime(meta.mtime));
        total += meta.size;
        content.push_back({{"path", entry->path}, {"size", meta.size}, {"date", date}});
    }
    nlohmann::ordered_json layout;
    layout["content"] = std::move(content);

    nlohmann::ordered_json package = package_manifest;
    if (package.is_object()) package["total_package_size"] = fmt::format("{:020}", total);

    TRY(write_json(folder, "layout.json", layout));
    return write_json(folder, "manifest.json", package);
}

} // namespace velko::install
