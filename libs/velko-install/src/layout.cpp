#include "velko/install/layout.hpp"

#include "velko/base/json_writer.hpp"
#include "velko/install/pool.hpp"
#include "velko/platform/fs.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

Status write_text(const fs::path& folder, const char* name, const std::string& text)
{
    const fs::path file = folder / name;
    fs::path temp = file;
    temp += ".tmp";
    return platform::replace_file(file, temp, text);
}

} // namespace

Status write_layout(const fs::path& folder, const manifest::InstallState& state,
                    const nlohmann::ordered_json& package_manifest)
{
    if (package_manifest.is_null()) return ok();

    const std::vector<const manifest::FileEntry*> entries = sorted_entries(state);
    // Thousands of metadata reads: done on the worker pool, the first failure in path order wins.
    struct Found {
        Result<platform::FileMeta> meta = Error("not read");
        Result<uint64_t> date = uint64_t{0};
    };
    std::vector<Found> found(entries.size());
    worker_pool().execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                // The path was checked when the file was moved into place; appending the text
                // (rather than path joining, which lets an absolute path replace the folder) keeps
                // it below.
                found[i].meta = platform::metadata(fs::path(folder.native() + "/" + entries[i]->path));
                if (found[i].meta) found[i].date = platform::filetime(found[i].meta->mtime);
            }
        });
    });
    // Written as text directly: a tree of thousands of small objects costs an update more than
    // reading the files' metadata.
    json::PrettyWriter layout;
    layout.begin_object();
    layout.key("content");
    layout.begin_array();
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const platform::FileMeta meta = TRY(std::move(found[i].meta));
        const uint64_t date = TRY(std::move(found[i].date));
        total += meta.size;
        layout.begin_object();
        layout.key("path");
        layout.value(entries[i]->path);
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

    TRY(write_text(folder, "layout.json", layout.take()));
    return write_text(folder, "manifest.json", manifest::to_pretty_text(package));
}

} // namespace velko::install
