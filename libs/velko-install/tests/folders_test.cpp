/*
 * Tests the folder helpers behind installing and linking: display_path's handling of a verbatim
 * prefix, check_install_folder's report of what sits at a chosen install folder, link_state's view
 * of how a simulator's package folder relates to the install target, and link_package_folder,
 * which makes a link only where nothing is yet. The fixture gives each test a real folder, another
 * folder, a plain file and a link that points at itself, so cases meet folders, files, links and
 * paths that can't be resolved. Errors are compared as whole texts, so any change of wording shows
 * here.
 */
#include "velko/install/folders.hpp"

#include "velko/platform/links.hpp"

#include "package_fixture.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace velko::install;
using velko::platform::create_dir_link;

namespace {

class FoldersTest : public PackageFolderTest {
protected:
    void SetUp() override
    {
        PackageFolderTest::SetUp();
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "other");
        write("file");
        // The link names itself, so any path through it fails with too many levels of symbolic
        // links.
        fs::create_symlink("loop", dir / "loop");
    }

    // Gives the path's plain string form, as the expected messages spell it.
    static std::string text(const fs::path& p) { return p.string(); }

    // A reference to the fixture's root, so it always sees the value root holds at the time of
    // use.
    const fs::path& dir = root;
};

TEST(DisplayPath, RemovesOnlyALeadingVerbatimPrefix)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"(C:\Community\velko)", R"(C:\Community\velko)"},
        {R"(\\?\C:\Community)", R"(C:\Community)"},
        {R"(\\?\UNC\server\share)", R"(UNC\server\share)"},
        {R"(\\?\\\?\x)", R"(\\?\x)"},
        {R"(C:\a\\?\b)", R"(C:\a\\?\b)"},
        {"/opt/sim\xff/x", "/opt/sim\uFFFD/x"},
    };
    for (const auto& [path, shown] : cases) EXPECT_EQ(display_path(path), shown) << path;
}

TEST_F(FoldersTest, CheckInstallFolderSaysWhatIsThere)
{
    ASSERT_TRUE(create_dir_link(dir / "abs", dir / "real"));
    fs::create_directory_symlink("real", dir / "rel");
    // Each case expects the resolved folder, the link it was reached through and whether it
    // exists; a path below a file is simply not there, not an error.
    const std::pair<fs::path, TargetFolder> cases[] = {
        {dir / "missing", {dir / "missing", std::nullopt, false}},
        {dir / "file" / "below", {dir / "file" / "below", std::nullopt, false}},
        {dir / "real", {dir / "real", std::nullopt, true}},
        {dir / "abs", {dir / "real", dir / "abs", true}},
        // A relative target counts from the link's own folder.
        {dir / "rel", {dir / "real", dir / "rel", true}},
    };
    for (const auto& [path, want] : cases) {
        auto got = check_install_folder(path);
        ASSERT_TRUE(got) << path << ": " << got.error().message();
        EXPECT_EQ(*got, want) << path;
    }
}

TEST_F(FoldersTest, CheckInstallFolderRefusesWhatCannotHoldContent)
{
    fs::create_directory_symlink(dir / "gone", dir / "dangling");
    fs::create_symlink("file", dir / "to-file");
    // A dangling link and a link to a file get the same reconnect message; a plain file gets its
    // own.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "dangling", text(dir / "dangling") + " is a link to " + text(dir / "gone") +
                               ", which doesn't exist. Reconnect the drive or remove the link."},
        {dir / "to-file", text(dir / "to-file") + " is a link to " + text(dir / "file") +
                              ", which doesn't exist. Reconnect the drive or remove the link."},
        {dir / "file",
         text(dir / "file") + " is a file, not a folder. Move or rename it so Velko can be installed there"},
        {dir / "loop" / "x", "reading " + text(dir / "loop" / "x") + ": Too many levels of symbolic links"},
    };
    for (const auto& [path, message] : cases) {
        auto got = check_install_folder(path);
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().message(), message);
    }
}

TEST_F(FoldersTest, LinkStateTellsHowThePackageFolderRelates)
{
    ASSERT_TRUE(create_dir_link(dir / "here", dir / "real"));
    ASSERT_TRUE(create_dir_link(dir / "via", dir / "here"));
    ASSERT_TRUE(create_dir_link(dir / "elsewhere", dir / "other"));
    fs::create_directory_symlink(dir / "gone", dir / "dangling");

    // A failed call fails the expectation and returns a default LinkState, so the checks that
    // follow fail rather than throw.
    auto state = [&](const fs::path& package, const fs::path& target) {
        auto got = link_state(package, target);
        EXPECT_TRUE(got) << got.error().message();
        return got.value_or(LinkState{});
    };
    // The same place written differently, or reached through another link, is still here.
    EXPECT_TRUE(std::holds_alternative<LinksHere>(state(dir / "here", dir / "real")));
    EXPECT_TRUE(std::holds_alternative<LinksHere>(state(dir / "here", text(dir) + "//./real/")));
    EXPECT_TRUE(std::holds_alternative<LinksHere>(state(dir / "via", dir / "real")));
    // Nothing at the package path is Absent; a real folder, or even a file, is OwnCopy.
    EXPECT_TRUE(std::holds_alternative<Absent>(state(dir / "missing", dir / "real")));
    EXPECT_TRUE(std::holds_alternative<OwnCopy>(state(dir / "other", dir / "real")));
    EXPECT_TRUE(std::holds_alternative<OwnCopy>(state(dir / "file", dir / "real")));
    // LinksElsewhere carries the link's own target, one step only: via reports here, not the real
    // folder behind it.
    const std::pair<fs::path, fs::path> elsewhere[] = {
        {dir / "elsewhere", dir / "other"}, {dir / "dangling", dir / "gone"}, {dir / "via", dir / "here"}};
    for (const auto& [package, target] : elsewhere) {
        // via is asked about a missing target, since against the real folder it links here.
        auto got = state(package, package == dir / "via" ? dir / "missing" : dir / "real");
        ASSERT_TRUE(std::holds_alternative<LinksElsewhere>(got)) << package;
        EXPECT_EQ(std::get<LinksElsewhere>(got).target, target);
    }
    auto failed = link_state(dir / "loop" / "x", dir / "real");
    ASSERT_FALSE(failed);
    // The context line comes first in the error, and message() joins the system's text after it.
    EXPECT_EQ(failed.error().lines().front(), "reading " + text(dir / "loop" / "x"));
}

TEST_F(FoldersTest, LinkPackageFolderLinksOnlyWhereNothingIs)
{
    // sim/Community doesn't exist yet, so the parents are made before the link.
    const fs::path package = dir / "sim" / "Community" / "velko";
    ASSERT_TRUE(link_package_folder(package, dir / "real"));
    // The link holds the target exactly as given.
    EXPECT_EQ(fs::read_symlink(package), dir / "real");

    // Already linked through a relative link: succeeds and leaves the link as it was.
    fs::create_directory_symlink("real", dir / "rel");
    ASSERT_TRUE(link_package_folder(dir / "rel", dir / "real"));
    EXPECT_EQ(fs::read_symlink(dir / "rel"), "real");
    // A second call on a package already linked here succeeds as well.
    ASSERT_TRUE(link_package_folder(package, dir / "real"));
}

TEST_F(FoldersTest, LinkPackageFolderRefusalsChangeNothing)
{
    ASSERT_TRUE(create_dir_link(dir / "elsewhere", dir / "other"));
    fs::create_directory_symlink(dir / "gone", dir / "dangling");
    const fs::path unborn = dir / "new" / "velko";
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "other", text(dir / "other") + " already has its own copy of Velko, so it was left alone"},
        {dir / "file", text(dir / "file") + " already has its own copy of Velko, so it was left alone"},
        {dir / "elsewhere",
         text(dir / "elsewhere") + " already links to " + text(dir / "other") + ", so it was left alone"},
        {dir / "dangling",
         text(dir / "dangling") + " already links to " + text(dir / "gone") + ", so it was left alone"},
        {dir / "loop" / "x", "reading " + text(dir / "loop" / "x") + ": Too many levels of symbolic links"},
    };
    for (const auto& [package, message] : cases) {
        std::error_code ec;
        // The type before and after proves a refusal creates, removes and replaces nothing; the
        // error_code keeps a missing path from throwing.
        const auto before = fs::symlink_status(package, ec).type();
        auto got = link_package_folder(package, dir / "real");
        ASSERT_FALSE(got) << package;
        EXPECT_EQ(got.error().message(), message);
        EXPECT_EQ(fs::symlink_status(package, ec).type(), before);
    }
    EXPECT_EQ(fs::read_symlink(dir / "elsewhere"), dir / "other");

    // A missing target is refused before any parent is made, so "new" never appears.
    auto missing = link_package_folder(unborn, dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), text(dir / "gone") + " isn't installed yet, so there's nothing to link to");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(FoldersTest, LinkPackageFolderFailuresKeepTheirShape)
{
    // A parent that can't be made is the system's word alone; a link that can't be made says which.
    auto parent = link_package_folder(dir / "file" / "velko", dir / "real");
    ASSERT_FALSE(parent);
    EXPECT_EQ(parent.error().lines().size(), 1u);

    // "x/." is absent until its parent is made, and then the link can't take its place.
    auto link = link_package_folder(dir / "x" / ".", dir / "real");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message(),
              "linking " + text(dir / "x" / ".") + " to " + text(dir / "real") + ": File exists");
}

} // namespace
