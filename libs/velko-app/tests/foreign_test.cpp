/*
 * Tests how another installer's marker file in a package folder is detected, and which mounted
 * volume measures free space for a target path. Each marker case is built in a fresh temporary
 * folder; one case turns the manifest into a named pipe. The space tests use a fake mount table
 * whose volumes carry distinct small figures, so the returned number shows which mount point was
 * chosen.
 */
#include "velko/app/foreign.hpp"
#include "velko/testing/named_pipe.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace velko;
using namespace velko::app;

namespace {

TEST(ForeignInstall, NamesTheOtherInstallerByItsMarker)
{
    // expected gains a version suffix only when the manifest is a JSON object whose
    // package_version is a string; any other manifest leaves the plain label.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::optional<std::string> expected;
        // Entries created as named pipes after the files are written; empty unless a case lists
        // one.
        std::vector<const char*> pipes = {};
    };
    const std::string fbw = "the FlyByWire Installer";
    const Case cases[] = {
        {"marker alone", {{"install.json", "{}"}}, fbw},
        {"with version", {{"install.json", ""}, {"manifest.json", R"({"package_version": "1.2.3"})"}}, fbw + " (v1.2.3)"},
        {"version a number", {{"install.json", ""}, {"manifest.json", R"({"package_version": 1.2})"}}, fbw},
        {"manifest not JSON", {{"install.json", ""}, {"manifest.json", "{"}}, fbw},
        {"manifest an array", {{"install.json", ""}, {"manifest.json", "[]"}}, fbw},
        {"no marker", {{"manifest.json", R"({"package_version": "1.2.3"})"}}, std::nullopt},
        {"marker is a folder", {{"install.json/x", ""}}, std::nullopt},
        {"manifest a named pipe", {{"install.json", ""}}, fbw, {"manifest.json"}},
    };
    for (const Case& c : cases) {
        velko::testing::TempFolder tmp{"velko-foreign"};
        for (const auto& [name, content] : c.files) tmp.write(name, content);
        for (const char* name : c.pipes) velko::testing::make_named_pipe(tmp.path() / name);
        // A named pipe with no writer blocks a reader on open, so the call runs under a guard on
        // the manifest path; the pipe case still gets the plain label from the marker.
        const auto found =
            velko::testing::without_waiting_on(tmp.path() / "manifest.json", [&] { return foreign_install(tmp.path()); });
        EXPECT_EQ(found, c.expected) << c.name;
    }
    // A folder that doesn't exist finds no other installer.
    EXPECT_EQ(foreign_install("/no/such/folder"), std::nullopt);
}

// Volumes as a mount table lists them, each with a made-up figure so the chosen one shows.
class FakeVolumes : public platform::VolumeTable {
public:
    explicit FakeVolumes(std::vector<std::pair<fs::path, uint64_t>> volumes) : volumes_(std::move(volumes)) {}
    std::vector<fs::path> mount_points() const override
    {
        std::vector<fs::path> out;
        for (const auto& v : volumes_) out.push_back(v.first);
        return out;
    }
    std::optional<uint64_t> available_bytes(const fs::path& mount_point) const override
    {
        for (const auto& v : volumes_)
            if (v.first == mount_point) return v.second;
        return std::nullopt;
    }

private:
    std::vector<std::pair<fs::path, uint64_t>> volumes_;
};

TEST(AvailableSpace, TheLongestMountPointAboveTheNearestExistingFolder)
{
    velko::testing::TempFolder tmp{"velko-space"};
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "mnt" / "disk");
    fs::create_directories(root / "mnt-other");
    fs::create_directory_symlink(root / "mnt" / "disk", root / "via-link");
    // The mount point mnt/disk/x lies below the nearest existing folder of the first case, so it
    // must lose to mnt even though more of its text matches the requested path.
    const FakeVolumes volumes({{"/", 1}, {root / "mnt", 2}, {root / "mnt-other", 3}, {root / "mnt" / "disk" / "x", 4}});

    struct Case {
        fs::path path;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {root / "mnt" / "disk" / "velko-traffic-base" / "not" / "yet", 2}, // measured on mnt/disk
        {root / "mnt", 2},
        {root / "mnt-other" / "a", 3}, // a name sharing a prefix with "mnt" is another folder
        {root / "via-link" / "package", 2}, // links resolved before the mount points are compared
        {root / "elsewhere", 1},
        {"no-such-relative-folder/package", std::nullopt}, // no existing folder above it
    };
    for (const Case& c : cases) EXPECT_EQ(available_space(c.path, volumes), c.expected) << c.path;
    // Without '/' in the table, even an existing folder finds no volume.
    EXPECT_EQ(available_space(root, FakeVolumes({{"/somewhere/else", 9}})), std::nullopt);
}

TEST(AvailableSpace, MeasuresTheRealVolumeOfAnInjectedMountTable)
{
    velko::testing::TempFolder tmp{"velko-space"};
    // The table's only entry is '/': the missing folder climbs to an existing parent on it, and a
    // real measurement of that volume gives some value.
    const fs::path table = tmp.write("mounts", "rootfs / ext4 rw 0 0\n");
    EXPECT_TRUE(available_space(tmp.path() / "missing", platform::SystemVolumeTable(table)).has_value());
}

} // namespace
