#include "velko/install/check.hpp"

#include "velko/base/text.hpp"
#include "velko/install/pool.hpp"
#include "velko/install/program.hpp"
#include "velko/install/state_file.hpp"
#include "velko/install/xpmp2.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/platform/fs.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <unordered_set>

namespace velko::install {
namespace fs = std::filesystem;
namespace {

using manifest::FileEntry;
using manifest::InstallState;

constexpr std::string_view kStagingPrefix = ".velko-staging";

struct RecordedFile {
    const std::string* unit;
    const FileEntry* entry;
    bool program;
};

std::vector<RecordedFile> recorded_files(const InstallState& state)
{
    std::vector<RecordedFile> files;
    for (const auto& [id, unit] : state.units)
        for (const FileEntry& file : unit.files)
            files.push_back({&id, &file, is_started_program(state.addon, file.path)});
    return files;
}

// A pipe, a device or a folder where the release lists a file is no copy of it, whatever length the
// system gives it, and is never opened to be read.
bool is_listed_file(const platform::FileMeta& meta, const FileEntry& entry)
{
    return meta.type == platform::EntryType::file && meta.size == entry.size;
}

// `program`: the entry is read as itself, never through a link (see is_started_program).
FileCheck check_file(const fs::path& folder, bool verify, const FileEntry& entry, bool program)
{
    const auto path = join_manifest_path(folder, entry.path);
    if (!path) return FileCheck::changed;
    const auto meta = program ? platform::link_metadata(*path) : platform::metadata(*path);
    if (!meta) return FileCheck::missing;
    if (!is_listed_file(*meta, entry)) return FileCheck::changed;
    if (!verify) return FileCheck::fine;
    const auto digest = manifest::sha256_file(*path);
    return digest && digest->sha256 == entry.sha256 ? FileCheck::fine : FileCheck::changed;
}

// Lengths are read relative to the open package folder: an update checks thousands of files, and
// looking up the folder's path again and building a path for each costs more than the read itself.
FileCheck check_file_at(const platform::UniqueFd& dir, const fs::path& folder, bool verify, const RecordedFile& file,
                        std::optional<platform::FileMeta>& seen)
{
    const FileEntry& entry = *file.entry;
    if (!is_plain_manifest_path(entry.path)) return FileCheck::changed;
    const auto meta = platform::metadata_at(dir, entry.path.c_str(), !file.program);
    if (!meta) return FileCheck::missing;
    seen = *meta;
    if (!is_listed_file(*meta, entry)) return FileCheck::changed;
    if (!verify) return FileCheck::fine;
    return check_file(folder, true, entry, file.program);
}

struct Checked {
    std::vector<FileCheck> outcomes;
    std::vector<std::optional<platform::FileMeta>> seen;
};

Checked check_files(const fs::path& folder, bool verify, const std::vector<RecordedFile>& files)
{
    Checked out{std::vector<FileCheck>(files.size(), FileCheck::fine),
                std::vector<std::optional<platform::FileMeta>>(files.size())};
    const auto dir = platform::open_folder(folder);
    // A metadata read is cheap, so hand them out in batches; hashing is worth a task per file.
    const size_t grain = verify ? 1 : 256;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, files.size(), grain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            out.outcomes[i] = dir ? check_file_at(*dir, folder, verify, files[i], out.seen[i])
                                  : check_file(folder, verify, *files[i].entry, files[i].program);
        }
    });
    return out;
}

// The files are in unit order, so each unit's entries follow one another.
SeenFiles seen_by_unit(const std::vector<RecordedFile>& files, std::vector<std::optional<platform::FileMeta>> seen)
{
    SeenFiles by_unit;
    std::vector<std::optional<platform::FileMeta>>* current = nullptr;
    const std::string* unit = nullptr;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].unit != unit) {
            unit = files[i].unit;
            current = &by_unit[*unit];
        }
        current->push_back(seen[i]);
    }
    return by_unit;
}

bool is_expected(std::string_view path, const std::unordered_set<std::string_view>& recorded)
{
    return path.starts_with(kStagingPrefix) || recorded.count(path) > 0 || manifest::is_own_name(path) ||
           is_xpmp2_cache_name(path);
}

Status find_unexpected(const fs::path& folder, const std::vector<RecordedFile>& files, InstallCheck& out)
{
    std::unordered_set<std::string_view> recorded;
    recorded.reserve(files.size());
    for (const RecordedFile& f : files) recorded.insert(f.entry->path);

    return platform::walk(folder, {}, [&](const platform::WalkEntry& e) {
        if (e.type != platform::EntryType::file) return;
        std::string text = utf8_lossy(e.relative());
        std::replace(text.begin(), text.end(), '\\', '/');
        if (is_expected(text, recorded)) return;
        out.unexpected.push_back(std::move(text));
        out.unexpectedFiles.push_back(e.path);
    });
}

} // namespace

FileCheck check_installed_file(const fs::path& folder, bool verify, std::string_view addon, const FileEntry& entry)
{
    return check_file(folder, verify, entry, is_started_program(addon, entry.path));
}

Result<InstallCheck> check_install(const fs::path& folder, bool verify)
{
    const auto state = TRY(read_install_state(folder));
    if (!state) return Error("no install found in this folder");
    return check_install(folder, *state, verify, true);
}

Result<InstallCheck> check_install(const fs::path& folder, const InstallState& state, bool verify,
                                   bool list_unexpected)
{
    const std::vector<RecordedFile> files = recorded_files(state);

    // The walk only reads the folder and the file checks only read files, so the walk runs on this
    // thread while the pool checks; the results are the same as one after the other.
    InstallCheck out;
    Checked checked;
    Status walked;
    worker_pool().execute([&] {
        tbb::task_group group;
        group.run([&] { checked = check_files(folder, verify, files); });
        if (list_unexpected) walked = find_unexpected(folder, files, out);
        group.wait();
    });
    TRY(std::move(walked));

    const std::vector<FileCheck>& outcomes = checked.outcomes;
    out.seen = seen_by_unit(files, std::move(checked.seen));
    for (size_t i = 0; i < files.size(); ++i) {
        if (outcomes[i] == FileCheck::fine) continue;
        out.repair.insert(*files[i].unit);
        (outcomes[i] == FileCheck::changed ? out.changed : out.missing).push_back(files[i].entry->path);
    }
    std::stable_sort(out.missing.begin(), out.missing.end());
    std::stable_sort(out.changed.begin(), out.changed.end());
    return out;
}

} // namespace velko::install
