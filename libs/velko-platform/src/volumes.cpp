/*
 * Lists mount points by reading a mount table file and reports the free space on one volume.
 * parse_mount_table takes each line's second whitespace-separated field and unescapes it.
 * SystemVolumeTable reads its file at every call, so the list reflects the table at that moment.
 * available_bytes asks statvfs directly.
 */
#include "velko/platform/volumes.hpp"

#include "velko/platform/fs.hpp"

#include <sys/statvfs.h>

namespace velko::platform {
namespace fs = std::filesystem;
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The mount table writes a space, tab, newline and backslash in a path as a backslash and three
// octal digits.
std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow the backslash; a shorter or non-octal tail is copied as
        // written.
        if (field[i] == '\\' && i + 3 < field.size() &&
            is_octal(field[i + 1]) && is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            // Example: "\040" gives 4*8+0 = 32, pushed as one char in place of the four.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511; values over 255 don't fit a byte and are left as text.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::string_view next_field(std::string_view& line)
{
    // Runs of spaces and tabs between fields are skipped, so they count as one separator.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const size_t end = line.find_first_of(" \t");
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

} // namespace

std::vector<fs::path> parse_mount_table(std::string_view text)
{
    std::vector<fs::path> out;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // The first field is read only to move past it.
        next_field(line); // the device
        const std::string_view mount_point = next_field(line);
        // Blank or one-field lines give no mount point and are skipped.
        if (!mount_point.empty()) out.emplace_back(unescape(mount_point));
    }
    return out;
}

SystemVolumeTable::SystemVolumeTable(fs::path mount_table) : mount_table_(std::move(mount_table)) {}

std::vector<fs::path> SystemVolumeTable::mount_points() const
{
    Result<std::string> text = read_file(mount_table_);
    // An unreadable table gives an empty list.
    if (!text) return {};
    return parse_mount_table(*text);
}

std::optional<uint64_t> SystemVolumeTable::available_bytes(const fs::path& mount_point) const
{
    struct statvfs st {};
    // A failing statvfs, for instance on a gone mount point, gives nullopt.
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // f_bavail: what an unprivileged user may still write, as the free space a user is shown.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

} // namespace velko::platform
