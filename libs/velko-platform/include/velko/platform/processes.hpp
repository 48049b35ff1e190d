#pragma once
// The machine's process list with each process's executable name. The name is the last part of
// the executable's path (/proc/<pid>/exe); when that can't be read (another user's process, a
// kernel thread) it is the last part of argv[0], split at '/' and at '\' as a Windows program's
// path would be. The kernel's short `comm` name is never used: it is cut at 15 characters.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velko::platform {

struct ProcessInfo {
    int pid = 0;
    std::string name; // UTF-8 text; bytes that aren't UTF-8 become U+FFFD
};

// A source of process snapshots, so callers can be tested without real processes.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process running now, in the table's order; processes that end while the snapshot is
    // taken, and ones without any readable name, are left out. Never fails: an unreadable table
    // gives an empty list.
    virtual std::vector<ProcessInfo> snapshot() const = 0;
};

// The table under a /proc-like folder (the real one by default).
class SystemProcessTable final : public ProcessTable {
public:
    explicit SystemProcessTable(std::filesystem::path proc_root = "/proc");
    std::vector<ProcessInfo> snapshot() const override;

private:
    std::filesystem::path proc_root_;
};

// The executable name from the target of /proc/<pid>/exe; the kernel's " (deleted)" mark on a
// replaced or removed executable is dropped, since the process still runs that program.
std::string name_from_exe_target(std::string_view target);
// The executable name from the raw contents of /proc/<pid>/cmdline (NUL-separated arguments);
// empty when there is no argv[0].
std::string name_from_cmdline(std::string_view cmdline);

} // namespace velko::platform
