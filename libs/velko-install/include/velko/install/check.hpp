#pragma once
// Compares a managed package folder with its install-state file.

#include "velko/base/error.hpp"
#include "velko/manifest/records.hpp"
#include "velko/platform/fs.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velko::install {

// Metadata of recorded files by unit id, in each unit's list order; none where it couldn't be read.
using SeenFiles = std::map<std::string, std::vector<std::optional<platform::FileMeta>>, std::less<>>;

struct InstallCheck {
    std::vector<std::string> missing;    // recorded paths, byte order
    std::vector<std::string> changed;    // recorded paths, byte order
    std::vector<std::string> unexpected; // '/'-separated relative paths, walk order
    std::set<std::string> repair;        // units with a missing or changed file
    // The unexpected files as the walk found them, in the same order. Deleting goes through these,
    // never through the texts above, which lose bytes that aren't UTF-8.
    std::vector<std::filesystem::path> unexpectedFiles;
    // What the check read of every recorded file, so that an update's layout need not read the
    // files of the units it leaves alone again.
    SeenFiles seen;
};

enum class FileCheck : uint8_t { fine, missing, changed };

// One recorded file of `addon`'s package: its length, and with `verify` its SHA-256 too. The
// program the application starts (is_started_program) is read as the entry itself, so a link
// there is changed.
FileCheck check_installed_file(const std::filesystem::path& folder, bool verify, std::string_view addon,
                               const manifest::FileEntry& entry);

// Checks every recorded file on the worker pool and lists the files nobody recorded.
Result<InstallCheck> check_install(const std::filesystem::path& folder, bool verify);

// The same against a state already read; an update, which only needs the units to repair, leaves
// out the walk for unrecorded files (`list_unexpected` false).
Result<InstallCheck> check_install(const std::filesystem::path& folder, const manifest::InstallState& state,
                                   bool verify, bool list_unexpected);

} // namespace velko::install
