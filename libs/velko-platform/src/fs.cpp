#include "velko/platform/fs.hpp"

#include "velko/base/text.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace velko::platform {
namespace fs = std::filesystem;
namespace {

// FILETIME of 1970-01-01 00:00 UTC.
constexpr uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

EntryType type_of_mode(mode_t mode)
{
    if (S_ISLNK(mode)) return EntryType::link;
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISREG(mode)) return EntryType::file;
    return EntryType::other;
}

FileMeta meta_of(const struct stat& st)
{
    return FileMeta{type_of_mode(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtim,
                    static_cast<uint64_t>(st.st_nlink)};
}

Result<DirPtr> open_dir(const fs::path& folder, bool follow)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return Error::os_errno(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return Error::os_errno(err);
    }
    return DirPtr(dir);
}

EntryType type_of_dirent(DIR* dir, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG: return EntryType::file;
    case DT_DIR: return EntryType::directory;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: break;
    default: return EntryType::other;
    }
    // Some file systems don't fill in the type; ask without following links.
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::other;
    return type_of_mode(st.st_mode);
}

bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

Result<std::optional<DirEntry>> next_entry(DIR* dir, const fs::path& folder)
{
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return Error::os_errno(errno);
            return std::optional<DirEntry>();
        }
        if (is_dot_or_dotdot(entry->d_name)) continue;
        return std::optional<DirEntry>(DirEntry{folder / entry->d_name, type_of_dirent(dir, *entry)});
    }
}

// A walk failure names the folder, since the system's text alone doesn't say where it happened.
Error walk_error(const fs::path& folder, Error e) { return std::move(e).context("{}", display(folder)); }

class Walker {
public:
    Walker(const fs::path& root, const WalkOptions& options, const std::function<void(const WalkEntry&)>& visit)
        : options_(options), visit_(visit)
    {
        const auto& native = root.native();
        relative_from_ = native.size() + ((native.empty() || native.back() == '/') ? 0 : 1);
    }

    Status run(const fs::path& root)
    {
        WalkEntry top{root, EntryType::directory, 0, root.native().size()};
        auto meta = metadata(root);
        if (!meta) return walk_error(root, std::move(meta.error()));
        top.type = meta->type;
        if (top.type != EntryType::directory) {
            if (options_.include_root) visit_(top);
            return ok();
        }
        return folder(top, true);
    }

private:
    Status folder(const WalkEntry& self, bool follow)
    {
        const bool show = self.depth > 0 || options_.include_root;
        if (show && !options_.children_first) visit_(self);
        auto entries = list(self.path, follow);
        if (!entries) {
            if (!options_.skip_errors) return tl::unexpected(std::move(entries.error()));
        } else {
            for (auto& e : *entries) {
                WalkEntry child{std::move(e.path), e.type, self.depth + 1, relative_from_};
                if (child.type == EntryType::directory) {
                    TRY(folder(child, false));
                } else {
                    visit_(child);
                }
            }
        }
        if (show && options_.children_first) visit_(self);
        return ok();
    }

    // The whole listing is read before descending, so only one folder is open at a time however
    // deep the tree goes.
    Result<std::vector<DirEntry>> list(const fs::path& path, bool follow)
    {
        auto dir = open_dir(path, follow);
        if (!dir) return walk_error(path, std::move(dir.error()));
        std::vector<DirEntry> entries;
        for (;;) {
            auto entry = next_entry(dir->get(), path);
            if (!entry) return walk_error(path, std::move(entry.error()));
            if (!*entry) break;
            entries.push_back(std::move(**entry));
        }
        return entries;
    }

    const WalkOptions& options_;
    const std::function<void(const WalkEntry&)>& visit_;
    size_t relative_from_ = 0;
};

} // namespace

Result<FileMeta> metadata(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::os_errno(errno);
    return meta_of(st);
}

Result<FileMeta> link_metadata(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Error::os_errno(errno);
    return meta_of(st);
}

Result<bool> is_link(const fs::path& path)
{
    const FileMeta meta = TRY(link_metadata(path));
    return meta.type == EntryType::link;
}

Result<fs::path> read_link(const fs::path& path)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return Error::os_errno(errno);
        // A result that fills the buffer may have been cut short.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return fs::path(std::move(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}

Status remove_file(const fs::path& path)
{
    if (::unlink(path.c_str()) != 0) return Error::os_errno(errno);
    return ok();
}

Status remove_file_if_present(const fs::path& path)
{
    if (auto removed = remove_file(path); !removed && !removed.error().is_not_found()) return removed;
    return ok();
}

Status remove_tree(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return Error::os(ec);
    return ok();
}

Result<UniqueFd> open_folder(const fs::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Error::os_errno(errno);
    return fd;
}

Result<FileMeta> metadata_at(const UniqueFd& folder, const char* relative, bool follow_link)
{
    struct stat st {};
    if (::fstatat(folder.get(), relative, &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return Error::os_errno(errno);
    return meta_of(st);
}

namespace {

// Lists the folder open at `fd` (taken over) and removes its empty sub-folders, children first.
// True when the folder ends up empty. Only sub-folders are named by path, and only to report a
// removal that failed; everything else goes through descriptors and names.
bool prune_folder(int fd, const fs::path& path, std::vector<fs::path>& failed)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    const DirPtr owned(dir);
    std::vector<std::string> folders;
    bool empty = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            // A listing that breaks off leaves the folder's remaining contents unknown.
            if (errno != 0) empty = false;
            break;
        }
        if (is_dot_or_dotdot(entry->d_name)) continue;
        if (type_of_dirent(dir, *entry) == EntryType::directory) folders.emplace_back(entry->d_name);
        else empty = false;
    }
    for (const std::string& name : folders) {
        const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 || !prune_folder(child, path / name, failed)) {
            empty = false;
            continue;
        }
        if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) == 0) continue;
        empty = false;
        // Something appeared in it meanwhile: not empty after all, so not a failure.
        if (errno != ENOTEMPTY && errno != EEXIST) failed.push_back(path / name);
    }
    return empty;
}

} // namespace

std::vector<fs::path> remove_empty_folders_below(const fs::path& root)
{
    std::vector<fs::path> failed;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) (void)prune_folder(fd, root, failed);
    return failed;
}

Status remove_empty_folder(const fs::path& path)
{
    if (::rmdir(path.c_str()) != 0) return Error::os_errno(errno);
    return ok();
}

Result<uint64_t> filetime(const struct timespec& mtime)
{
    if (mtime.tv_sec < 0) return Error("second time provided was later than self");
    uint64_t ticks = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(mtime.tv_sec), 10'000'000ULL, &ticks) ||
        __builtin_add_overflow(ticks, static_cast<uint64_t>(mtime.tv_nsec) / 100 + kUnixEpochTicks, &ticks))
        return Error("last-write time out of range");
    return ticks;
}

std::string display(const fs::path& path) { return utf8_lossy(path.native()); }

namespace {

// Opened without blocking, so that a pipe there can't hold the caller up (for a regular file the
// flag changes nothing); kept only when it is a regular file, and with `sole_name` only when the
// file has no other name (a hard link planted there would carry writes to a file elsewhere).
Result<UniqueFd> open_regular(const fs::path& path, int flags, bool sole_name = false)
{
    UniqueFd file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    if (!file) return Error::os_errno(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Error::os_errno(errno);
    if (S_ISDIR(st.st_mode)) return Error::os_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("Not a regular file");
    if (sole_name && st.st_nlink > 1) return Error("The file has other names (hard links)");
    return file;
}

// A new file at `path`. Whatever holds the name goes first and the file is made anew: a link (or a
// second hard link) planted there would otherwise carry the writes to a file elsewhere.
Result<UniqueFd> create_anew(const fs::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error::os_errno(errno);
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return Error::os_errno(errno);
    return file;
}

} // namespace

Result<UniqueFd> open_for_reading(const fs::path& path) { return open_regular(path, O_RDONLY); }

Result<UniqueFd> open_own_file_for_reading(const fs::path& path) { return open_regular(path, O_RDONLY | O_NOFOLLOW); }

Result<UniqueFd> open_own_file_for_writing(const fs::path& path, bool append)
{
    if (append) return open_regular(path, O_WRONLY | O_APPEND | O_NOFOLLOW, true);
    // Only the program writes below its own folder, so a folder of this name is a leftover too.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) TRY(remove_tree(path));
    return create_anew(path);
}

Result<std::string> read_file(const fs::path& path)
{
    const UniqueFd file = TRY(open_for_reading(path));
    std::string out;
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::os_errno(errno);
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

Status replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes)
{
    const auto write_temp = [&]() -> Status {
        // Made anew, so the rename can't put a link planted at the temporary name in the target's
        // place.
        UniqueFd file = TRY(create_anew(temp));
        TRY(write_all(file.get(), bytes));
        if (::fsync(file.get()) != 0) return Error::os_errno(errno);
        return file.close();
    };
    // A bare "Is a directory" would leave the user guessing which entry is in the way.
    TRY(write_temp().context("writing {}", display(temp)));
    if (::rename(temp.c_str(), target.c_str()) != 0) return Error::os_errno(errno).context("replacing {}", display(target));
    return ok();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0) ::close(fd_);
}

Status UniqueFd::close()
{
    if (fd_ < 0) return ok();
    const int rc = ::close(std::exchange(fd_, -1));
    // After EINTR the descriptor is gone all the same on Linux; nothing was lost.
    if (rc != 0 && errno != EINTR) return Error::os_errno(errno);
    return ok();
}

Result<UniqueFd> open_for_writing(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::os_errno(errno);
    return UniqueFd(fd);
}

Status add_execute_bits(const UniqueFd& file)
{
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Error::os_errno(errno);
    const mode_t mode = st.st_mode & 07777;
    if (::fchmod(file.get(), mode | ((mode & 0444) >> 2)) != 0) return Error::os_errno(errno);
    return ok();
}

Status add_execute_bits(const fs::path& path)
{
    // Non-blocking, so that a pipe of that name can't hold the caller up; a link is refused, so
    // that a file elsewhere keeps its mode.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::os_errno(errno);
    return add_execute_bits(UniqueFd(fd));
}

Status write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::os_errno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

Result<FolderReader> FolderReader::open(const fs::path& folder)
{
    DirPtr dir = TRY(open_dir(folder, true));
    return FolderReader(dir.release(), folder);
}

FolderReader::FolderReader(FolderReader&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), folder_(std::move(other.folder_))
{
}

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept
{
    if (this != &other) {
        if (dir_) ::closedir(static_cast<DIR*>(dir_));
        dir_ = std::exchange(other.dir_, nullptr);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

FolderReader::~FolderReader()
{
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

Result<std::optional<DirEntry>> FolderReader::next() { return next_entry(static_cast<DIR*>(dir_), folder_); }

Result<bool> folder_is_empty(const fs::path& folder)
{
    FolderReader reader = TRY(FolderReader::open(folder));
    const auto first = TRY(reader.next());
    return !first.has_value();
}

Status walk(const fs::path& root, const WalkOptions& options, const std::function<void(const WalkEntry&)>& visit)
{
    return Walker(root, options, visit).run(root);
}

} // namespace velko::platform
