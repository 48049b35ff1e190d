#include "velko/platform/links.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velko::platform;

namespace {

class LinksTest : public ::testing::Test {
protected:
    void SetUp() override { tmp.write("real/sub/file.txt", "content"); }

    velko::testing::TempFolder tmp{"velko-links"};
    fs::path dir = tmp.path();
};

TEST_F(LinksTest, LinkStoresTheFullTargetAndShowsItsContent)
{
    // Relative and untidy targets are stored the way a junction stores them: absolute and tidy.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    auto made = create_dir_link(dir / "link", "./real/sub/..");
    fs::current_path(cwd);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(fs::read_symlink(dir / "link"), dir / "real");
    EXPECT_TRUE(fs::is_regular_file(dir / "link" / "sub" / "file.txt"));
}

TEST_F(LinksTest, LinkNeverReplacesAnExistingEntry)
{
    std::ofstream(dir / "file") << "x";
    for (const char* name : {"real", "file"}) {
        auto made = create_dir_link(dir / name, dir / "real" / "sub");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code(), std::errc::file_exists);
        EXPECT_FALSE(fs::is_symlink(dir / name));
    }
}

TEST_F(LinksTest, RemovingALinkKeepsItsTarget)
{
    ASSERT_TRUE(create_dir_link(dir / "link", dir / "real"));
    ASSERT_TRUE(remove_link(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "sub" / "file.txt"));

    // Dangling links and links to files go the same way.
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_symlink(dir / "real" / "sub" / "file.txt", dir / "to-file");
    EXPECT_TRUE(remove_link(dir / "dangling"));
    EXPECT_TRUE(remove_link(dir / "to-file"));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "sub" / "file.txt"));
}

TEST_F(LinksTest, RemovingSomethingElseIsRefusedAndChangesNothing)
{
    for (fs::path path : {dir / "real", dir / "real" / "sub" / "file.txt"}) {
        auto removed = remove_link(path);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().code(), std::errc::invalid_argument);
        EXPECT_TRUE(fs::exists(path));
    }
    auto missing = remove_link(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(LinksTest, CanonicalPathFollowsEveryLink)
{
    ASSERT_TRUE(create_dir_link(dir / "a", dir / "real"));
    ASSERT_TRUE(create_dir_link(dir / "b", dir / "a" / "sub"));
    auto resolved = canonical_path(dir / "b" / ".." / "sub" / "." / "file.txt");
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(*resolved, fs::canonical(dir) / "real" / "sub" / "file.txt");

    fs::create_symlink(dir / "gone", dir / "dangling");
    auto dangling = canonical_path(dir / "dangling");
    ASSERT_FALSE(dangling);
    EXPECT_TRUE(dangling.error().is_not_found());
}

} // namespace
