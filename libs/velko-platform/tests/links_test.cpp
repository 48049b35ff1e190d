/*
 * Tests the directory-link helpers against a temporary tree holding real/sub/file.txt. Creating a
 * link stores an absolute, tidied target, and place_of resolves a path along with its ".." steps
 * through the links before them. remove_link deletes only links, and canonical_path follows every
 * link. Each test gets a fresh folder from the fixture and adds extra symlinks to it with
 * std::filesystem before calling the helpers.
 */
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
    // Declared after tmp so it is initialized from the folder that already exists, since members
    // initialize in declaration order.
    fs::path dir = tmp.path();
};

TEST_F(LinksTest, LinkStoresTheFullTargetAndShowsItsContent)
{
    // Relative and untidy targets are stored the way a junction stores them: absolute and tidy, a
    // ".." going up from where the links before it lead.
    fs::create_directory_symlink(dir / "real" / "sub", dir / "hop");
    // Canonical because a ".." that leaves a link is resolved physically, so expected places past
    // such a step carry the resolved form of dir, which may itself sit behind links.
    const fs::path real = fs::canonical(dir / "real");
    const std::pair<fs::path, fs::path> cases[] = {
        {"./real/sub/..", dir / "real"},
        {"hop/../sub", real / "sub"},
        {dir / "hop" / "", dir / "hop"}, // a link no ".." steps out of is kept as written
    };
    for (const auto& [target, stored] : cases) {
        // Clears the previous case's link, since create_dir_link refuses an existing entry.
        fs::remove(dir / "link");
        // Relative targets are read against the working directory, so the link is made from dir,
        // and the old directory comes back before an assertion can return early.
        const fs::path cwd = fs::current_path();
        fs::current_path(dir);
        auto made = create_dir_link(dir / "link", target);
        fs::current_path(cwd);
        ASSERT_TRUE(made) << target << ": " << made.error().message();
        EXPECT_EQ(fs::read_symlink(dir / "link"), stored) << target;
        // Beyond the stored text, the link must really lead to the expected directory.
        EXPECT_TRUE(fs::equivalent(dir / "link", stored)) << target;
    }
}

TEST_F(LinksTest, PlaceOfGoesUpFromWhereTheLinksLead)
{
    fs::create_directory_symlink(dir / "real" / "sub", dir / "hop");
    fs::create_directory_symlink("real/sub", dir / "rel");
    fs::create_symlink(dir / "gone", dir / "dangling");
    const fs::path real = fs::canonical(dir / "real");
    // Example: hop leads to real/sub, its ".." to real and the next ".." to dir, so
    // hop/../../real/ ends at canonical(dir)/real with the trailing slash dropped.
    const std::pair<fs::path, fs::path> places[] = {
        {dir / "real/sub/../sub/./file.txt", dir / "real/sub/file.txt"},
        {dir / "hop/..", real},
        {dir / "rel/../sub/new", real / "sub/new"}, // the last part need not exist
        {dir / "hop/../../real/", fs::canonical(dir) / "real"},
        {dir / "hop/file.txt", dir / "hop/file.txt"}, // nothing goes up out of the link
        {dir / "hop/", dir / "hop"},
        {dir / "nothing/here", dir / "nothing/here"},
    };
    for (const auto& [path, place] : places) {
        auto got = place_of(path);
        ASSERT_TRUE(got) << path << ": " << got.error().message();
        EXPECT_EQ(*got, place) << path;
    }
    // A ".." can't be resolved after a missing entry, a dangling link or a regular file.
    const std::pair<fs::path, std::errc> failures[] = {
        {dir / "missing/..", std::errc::no_such_file_or_directory},
        {dir / "dangling/../real", std::errc::no_such_file_or_directory},
        {dir / "real/sub/file.txt/..", std::errc::not_a_directory},
    };
    for (const auto& [path, code] : failures) {
        auto got = place_of(path);
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().code(), code) << path;
    }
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
    // symlink_status looks at the entry itself, so a leftover link would still count here even if
    // its target were gone.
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
    // A missing path is reported as not found rather than as a refusal.
    auto missing = remove_link(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(LinksTest, CanonicalPathFollowsEveryLink)
{
    ASSERT_TRUE(create_dir_link(dir / "a", dir / "real"));
    ASSERT_TRUE(create_dir_link(dir / "b", dir / "a" / "sub"));
    // b leads to real/sub through a, so b/.. is real, and the rest reaches real/sub/file.txt.
    auto resolved = canonical_path(dir / "b" / ".." / "sub" / "." / "file.txt");
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(*resolved, fs::canonical(dir) / "real" / "sub" / "file.txt");

    fs::create_symlink(dir / "gone", dir / "dangling");
    auto dangling = canonical_path(dir / "dangling");
    ASSERT_FALSE(dangling);
    EXPECT_TRUE(dangling.error().is_not_found());
}

} // namespace
