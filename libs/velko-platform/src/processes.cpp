/*
 * Lists running processes by reading a proc-style folder rooted at proc_root_. snapshot takes each
 * all-digit entry as a pid and names it from the file name in its exe link. It falls back to the
 * first word of cmdline, and leaves out any entry that yields no name. The helpers in the unnamed
 * namespace read those two sources and reject anything malformed or too long.
 */
#include "velko/platform/processes.hpp"

#include "velko/base/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>

namespace velko::platform {
namespace fs = std::filesystem;
namespace {

// What follows the last '/' or '\'.
std::string_view last_part(std::string_view path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<int> pid_of(std::string_view name)
{
    int pid = 0;
    // "self", "12a" and "0" are all rejected: parsing must use the whole name and give a positive
    // number.
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

std::optional<std::string> read_exe_target(const fs::path& link)
{
    std::array<char, 4096> buf;
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    // A result filling the whole buffer may be cut short, so it is refused rather than used
    // truncated.
    if (n <= 0 || static_cast<size_t>(n) == buf.size()) return std::nullopt;
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::optional<std::string> read_small_file(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    // argv[0] is all we need; the first few KiB always hold it.
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf.data(), static_cast<size_t>(n));
        // Reading stops at the first NUL, which ends argv[0], or at 64 KiB, whichever comes first.
        if (out.find('\0') != std::string::npos || out.size() >= 64 * 1024) break;
    }
    ::close(fd);
    return out;
}

} // namespace

std::string name_from_exe_target(std::string_view target)
{
    constexpr std::string_view kDeleted = " (deleted)";
    // The strict size check keeps a target that is exactly " (deleted)". "/usr/bin/foo (deleted)"
    // yields "foo".
    if (target.size() > kDeleted.size() && target.ends_with(kDeleted))
        target.remove_suffix(kDeleted.size());
    // The kernel writes a real path: only '/' separates.
    const size_t cut = target.rfind('/');
    return utf8_lossy(cut == std::string_view::npos ? target : target.substr(cut + 1));
}

std::string name_from_cmdline(std::string_view cmdline)
{
    // last_part also splits at '\', so "C:\games\x.exe" followed by NUL and arguments yields
    // "x.exe".
    const std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    return utf8_lossy(last_part(argv0));
}

SystemProcessTable::SystemProcessTable(fs::path proc_root) : proc_root_(std::move(proc_root)) {}

std::vector<ProcessInfo> SystemProcessTable::snapshot() const
{
    std::vector<ProcessInfo> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root_.c_str()), ::closedir);
    // An unreadable root gives an empty list, not an error.
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::optional<int> pid = pid_of(entry->d_name);
        if (!pid) continue;
        const fs::path folder = proc_root_ / entry->d_name;
        std::string name;
        if (auto target = read_exe_target(folder / "exe")) name = name_from_exe_target(*target);
        if (name.empty()) {
            // A process that ended meanwhile has no cmdline left either, and is dropped here.
            if (auto cmdline = read_small_file(folder / "cmdline")) name = name_from_cmdline(*cmdline);
        }
        if (name.empty()) continue;
        out.push_back(ProcessInfo{*pid, std::move(name)});
    }
    return out;
}

} // namespace velko::platform
