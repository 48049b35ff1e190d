#include "velko/install/layout.hpp"

#include "velko/base/json_writer.hpp"
#include "velko/install/pool.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/platform/fs.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velko::install {
namespace fs = std::filesystem;
namespace {

struct Entry {
    const manifest::FileEntry* file;
    const platform::FileMeta* known; // read moments before, or null
};

// The state's file entries in unit-id and list order, then stably by path bytes; equal paths
// (recorded by two units) stay, in unit order.
std::vector<Entry> sorted_entries(const manifest::InstallState& state, const SeenFiles& seen)
{
    std::vector<Entry> entries;
    for (const auto& [id, unit] : state.units) {
        const auto known = seen.find(id);
        const bool usable = known != seen.end() && known->second.size() == unit.files.size();
        for (size_t i = 0; i < unit.files.size(); ++i) {
            const auto* meta = usable && known->second[i] ? &*known->second[i] : nullptr;
            entries.push_back({&unit.files[i], meta});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.file->path < b.file->path; });
    return entries;
}

Status write_text(const fs::path& folder, std::string_view name, const std::string& text)
{
    const fs::path file = folder / name;
    fs::path temp = file;
    temp += manifest::kTemporarySuffix;
    return platform::replace_file(file, temp, text);
}

} // namespace

Status write_layout(const fs::path& folder, const manifest::InstallState& state,
                    const nlohmann::ordered_json& package_manifest, const SeenFiles& seen)
{
    if (package_manifest.is_null()) return ok();

    const std::vector<Entry> entries = sorted_entries(state, seen);
    // Thousands of metadata reads: done on the worker pool, the first failure in path order wins.
    // A slot holds what was read or the error; an empty one costs no allocation.
    struct Found {
        platform::FileMeta meta;
        std::optional<Error> error;
    };
    std::vector<Found> found(entries.size());
    const platform::UniqueFd dir = TRY(platform::open_folder(folder));
    worker_pool().execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                if (entries[i].known) {
                    found[i].meta = *entries[i].known;
                    continue;
                }
                // Read relative to the open folder; leading '/'s are dropped, as appending the path
                // to the folder's would, so that a recorded path can't name a place outside it.
                const char* path = entries[i].file->path.c_str();
                while (*path == '/') ++path;
                auto meta = platform::metadata_at(dir, *path ? path : ".");
                if (meta) found[i].meta = *meta;
                else found[i].error = std::move(meta.error());
            }
        });
    });
    // Written as text directly: a tree of thousands of small objects costs an update more than
    // reading the files' metadata.
    json::PrettyWriter layout;
    size_t estimate = 64;
    for (const Entry& entry : entries) estimate += entry.file->path.size() + 96;
    layout.reserve(estimate);
    layout.begin_object();
    layout.key("content");
    layout.begin_array();
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (found[i].error) return tl::unexpected(std::move(*found[i].error));
        const platform::FileMeta& meta = found[i].meta;
        const uint64_t date = TRY(platform::filetime(meta.mtime));
        total = manifest::saturating_add(total, meta.size);
        layout.begin_object();
        layout.key("path");
        layout.value(entries[i].file->path);
        layout.key("size");
        layout.value(meta.size);
        layout.key("date");
        layout.value(date);
        layout.end_object();
    }
    layout.end_array();
    layout.end_object();

    nlohmann::ordered_json package = package_manifest;
    if (package.is_object()) package["total_package_size"] = fmt::format("{:020}", total);

    TRY(write_text(folder, manifest::kLayoutFileName, layout.take()));
    return write_text(folder, manifest::kPackageManifestFileName, manifest::to_pretty_text(package));
}

} // namespace velko::install
