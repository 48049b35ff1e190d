#pragma once
// File-system primitives the engine builds on: link tests, metadata with Windows-style times,
// deletion that never takes a folder, folder listing and a walker that never enters links.
// Every path handed out is the one found on disk; text forms are only for showing.

#include "velko/base/error.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace velko::platform {

// What an entry is, without following links (a directory symlink stands in for a junction).
enum class EntryType : uint8_t { file, directory, link, other };

struct FileMeta {
    EntryType type = EntryType::other;
    uint64_t size = 0;
    struct timespec mtime {};
    uint64_t links = 1; // the names the entry has (hard links)
};

// Metadata following links (stat) and of the entry itself (lstat).
Result<FileMeta> metadata(const std::filesystem::path& path);
Result<FileMeta> link_metadata(const std::filesystem::path& path);

// True when the path itself is a symbolic link; fails when nothing is there.
Result<bool> is_link(const std::filesystem::path& path);
Result<std::filesystem::path> read_link(const std::filesystem::path& path);

// Deletes one non-folder entry (a link itself, never its target); a folder fails with the
// system's error instead of being removed.
Status remove_file(const std::filesystem::path& path);
// The same, where nothing at the path is fine too.
Status remove_file_if_present(const std::filesystem::path& path);

// An open file descriptor, closed when it goes; close() reports what closing found.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    Status close();

private:
    int fd_ = -1;
};

// A folder held open so that many entries below it can be reached relative to it, without looking
// up the folder's own path again for each. Opening follows a link at the folder itself.
Result<UniqueFd> open_folder(const std::filesystem::path& folder);
// Metadata of `relative` below an open folder, following links, or with `follow_link` false of
// the last part itself. `relative` must be a relative path whose parts were checked (an absolute
// one would ignore the folder).
Result<FileMeta> metadata_at(const UniqueFd& folder, const char* relative, bool follow_link = true);

// Opens a file for writing: created or emptied.
Result<UniqueFd> open_for_writing(const std::filesystem::path& path);

// Opens a regular file for reading, following links. Anything else at the path fails at once
// ("Is a directory" for a folder, "Not a regular file" for the rest) without being read: opening
// never waits, so a pipe or a device where a file is expected can't hold the caller up.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

// The program's own working files (a download in its staging folder): what it keeps there is only
// ever a file of its own, so these opens never go through a link at the path and never wait on
// whatever else stands there (a named pipe, say).
// Opens for writing. With `append` only a regular file with no other name is opened, kept as it is;
// otherwise whatever stands at the path is removed first (a link as a link, never its target; a
// folder with what it holds, links inside removed as links) and the file is created anew.
Result<UniqueFd> open_own_file_for_writing(const std::filesystem::path& path, bool append = false);
// Opens the regular file at the path itself for reading: a link there fails rather than being
// followed, and anything else fails as with open_for_reading.
Result<UniqueFd> open_own_file_for_reading(const std::filesystem::path& path);

// Lets whoever may read an open file (a file named by its path) also run it. A link at the path
// is refused, never followed: the mode to change is that of the file the path itself names.
Status add_execute_bits(const UniqueFd& file);
Status add_execute_bits(const std::filesystem::path& path);

// Writes all of `bytes`, going on after short or interrupted writes.
Status write_all(int fd, std::string_view bytes);
// Deletes an empty folder; one with contents fails.
Status remove_empty_folder(const std::filesystem::path& path);
// Deletes every empty folder below `root` (never `root` itself, never through a link), each after
// everything below it, so folders holding only empty folders go too. Folders that can't be listed
// are left alone. Returns the empty folders whose removal failed, in the order met.
std::vector<std::filesystem::path> remove_empty_folders_below(const std::filesystem::path& root);
// Deletes a folder with everything in it. Links met inside are removed as links and never
// followed, so nothing outside the folder is touched.
Status remove_tree(const std::filesystem::path& path);

// The last-write time as a Windows FILETIME: 100 ns ticks since 1601-01-01 UTC. Times before
// 1970 fail, as the systems we mirror refuse them.
Result<uint64_t> filetime(const struct timespec& mtime);

// The path as UTF-8 text for messages and records; bytes that aren't UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

// The whole content of a regular file (see open_for_reading).
Result<std::string> read_file(const std::filesystem::path& path);
// Writes `bytes` to `temp`, flushes it to disk and renames it over `target`, so a reader (or a
// power cut) sees either the old content or the complete new one. An entry already at `temp` is
// removed, never written through; a folder there fails. A failure names the path it failed on.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                    std::string_view bytes);

struct DirEntry {
    std::filesystem::path path; // the folder joined with the name as listed
    EntryType type = EntryType::other;
};

// Lists one folder in the order the system gives, one entry at a time, so a caller can tell a
// folder that can't be opened from one that fails part-way.
class FolderReader {
public:
    // Opening follows a link at `folder` itself.
    static Result<FolderReader> open(const std::filesystem::path& folder);
    FolderReader(FolderReader&& other) noexcept;
    FolderReader& operator=(FolderReader&& other) noexcept;
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    ~FolderReader();

    // The next entry ("." and ".." left out), nothing at the end.
    Result<std::optional<DirEntry>> next();

private:
    FolderReader(void* dir, std::filesystem::path folder) : dir_(dir), folder_(std::move(folder)) {}
    void* dir_ = nullptr; // DIR*
    std::filesystem::path folder_;
};

// True when the folder can be listed and holds nothing.
Result<bool> folder_is_empty(const std::filesystem::path& folder);

struct WalkEntry {
    std::filesystem::path path;
    EntryType type = EntryType::other;
    size_t depth = 0; // 0 for the root
    // The path below the root, as raw bytes with '/' separators (empty for the root).
    std::string_view relative() const { return std::string_view(path.native()).substr(relative_from); }
    size_t relative_from = 0;
};

struct WalkOptions {
    bool include_root = true;
    // Visit a folder after everything below it, rather than before.
    bool children_first = false;
    // Leave a folder that can't be listed unentered instead of ending the walk.
    bool skip_errors = false;
};

// Walks `root` recursively: the root is followed when it is a link, links below it are reported
// as links and never entered, and each folder's entries come in listing order. A failure ends
// the walk with the system's description of it, naming the folder.
Status walk(const std::filesystem::path& root, const WalkOptions& options,
            const std::function<void(const WalkEntry&)>& visit);

} // namespace velko::platform
