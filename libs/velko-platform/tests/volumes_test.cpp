/*
 * Tests mount-table parsing and a SystemVolumeTable that reads a table file given to it instead of
 * the system one.
 */
#include "velko/platform/volumes.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace velko::platform;

namespace {

TEST(MountTable, MountPointsInOrderWithEscapesDecoded)
{
    const auto points = parse_mount_table(
        "sysfs /sys sysfs rw,nosuid 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "\n"
        "/dev/sdb1 /mnt/my\\040disk\\011tab\\134x ext4 rw 0 0\n"
        "lonely-device\n"
        "/dev/sdc1\t/media/a\\04 vfat rw 0 0\n"
        "/dev/sdd1 /last");
    // Octal escapes \040, \011 and \134 become space, tab and backslash, the incomplete \04 stays
    // as written, and the blank and one-field lines give no entry.
    const std::vector<fs::path> expected = {"/sys", "/", "/mnt/my disk\ttab\\x", "/media/a\\04", "/last"};
    EXPECT_EQ(points, expected);
}

TEST(MountTable, SystemTableReadsAnInjectedFileAndMeasures)
{
    velko::testing::TempFolder tmp{"velko-mounts"};
    const fs::path table = tmp.write("mounts", "/dev/x " + tmp.path().string() + " ext4 rw 0 0\n");
    const SystemVolumeTable volumes(table);
    EXPECT_EQ(volumes.mount_points(), std::vector<fs::path>{tmp.path()});
    EXPECT_TRUE(volumes.available_bytes(tmp.path()).has_value());
    // No free space is reported for a path that doesn't exist.
    EXPECT_FALSE(volumes.available_bytes(tmp.path() / "missing").has_value());
    EXPECT_TRUE(SystemVolumeTable(tmp.path() / "no-table").mount_points().empty());
}

} // namespace
