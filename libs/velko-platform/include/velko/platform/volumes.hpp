#pragma once
// The machine's volumes: their mount points from the mount table, and the space left on one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velko::platform {

class VolumeTable {
public:
    virtual ~VolumeTable() = default;
    // Every mount point, in the table's order (a later mount over the same place comes later).
    // Read afresh at each call; an unreadable table gives an empty list.
    virtual std::vector<std::filesystem::path> mount_points() const = 0;
    // The bytes an unprivileged user may still write on the volume mounted at `mount_point`.
    virtual std::optional<uint64_t> available_bytes(const std::filesystem::path& mount_point) const = 0;
};

// Reads a mount table in the /proc/self/mounts form and measures with statvfs.
class SystemVolumeTable final : public VolumeTable {
public:
    explicit SystemVolumeTable(std::filesystem::path mount_table = "/proc/self/mounts");
    std::vector<std::filesystem::path> mount_points() const override;
    std::optional<uint64_t> available_bytes(const std::filesystem::path& mount_point) const override;

private:
    std::filesystem::path mount_table_;
};

// The mount points of a mount table's text: the second field of each line, with the table's
// octal escapes (\040 for a space, ...) decoded. Lines without a second field are skipped.
std::vector<std::filesystem::path> parse_mount_table(std::string_view text);

} // namespace velko::platform
