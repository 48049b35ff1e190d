/*
 * Tests remove_files and remove_empty_folders inside the temporary folder that PackageFolderTest
 * provides. remove_files takes manifest entries relative to a root and deletes only files, in list
 * order, skipping ones already gone and stopping at the first unsafe path. remove_empty_folders
 * walks a package folder and prunes emptied sub-folders from the deepest up, keeping the folder it
 * was given. It does not descend through directory links inside that folder, but it follows the
 * folder itself when that is a link.
 */
#include "velko/install/removal.hpp"

#include "package_fixture.hpp"

namespace fs = std::filesystem;
using namespace velko::install;
using velko::manifest::FileEntry;

namespace {

using RemovalTest = PackageFolderTest;

// Wraps each path in a FileEntry with size 0 and an empty hash, since these tests only vary the
// paths.
std::vector<FileEntry> recorded(std::initializer_list<const char*> paths)
{
    std::vector<FileEntry> out;
    for (const char* p : paths) out.push_back(FileEntry{p, 0, ""});
    return out;
}

TEST_F(RemovalTest, RemoveFilesSkipsGoneFilesAndStopsAtUnsafePaths)
{
    write("a/one");
    write("two");
    write("three");
    // "a/already-gone" and "gone/below/x" name nothing on disk; they are skipped and the call
    // still succeeds.
    ASSERT_TRUE(remove_files(root, recorded({"a/one", "a/already-gone", "gone/below/x", "two"})).has_value());
    EXPECT_FALSE(exists("a/one"));
    EXPECT_FALSE(exists("two"));
    EXPECT_TRUE(exists("a")); // folders are left for remove_empty_folders

    write("two");
    // The list is worked in order until the unsafe "a//x": "three" before it is already deleted,
    // "two" after it is never reached, and the error echoes the offending path.
    auto failed = remove_files(root, recorded({"three", "a//x", "two"}));
    EXPECT_EQ(failed.error().message(), "unsafe path in manifest: a//x");
    EXPECT_FALSE(exists("three"));
    EXPECT_TRUE(exists("two"));
}

TEST_F(RemovalTest, RemoveFilesNeverDeletesAFolder)
{
    write("dir/inside");
    // A recorded path that turns out to be a folder fails with "removing dir" as the first error
    // line, and nothing inside the folder is touched.
    auto failed = remove_files(root, recorded({"dir"}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().lines().front(), "removing dir");
    EXPECT_TRUE(exists("dir/inside"));
}

TEST_F(RemovalTest, EmptyFoldersGoDeepestFirstButNotThroughLinks)
{
    // Two chains of empty folders that must vanish whole, a folder kept alive by a file, and a
    // folder holding a directory link into "outside".
    fs::create_directories(root / "pkg/a/b/c");
    fs::create_directories(root / "pkg/d/e");
    write("pkg/kept/file");
    fs::create_directories(root / "outside/empty");
    fs::create_directories(root / "pkg/linked");
    fs::create_directory_symlink(root / "outside", root / "pkg/linked/junction");

    // The result is empty here. pkg itself stays, a/b/c and d/e go from the bottom up, and the
    // link, along with the empty folder it points at, is left alone.
    EXPECT_TRUE(remove_empty_folders(root / "pkg").empty());
    EXPECT_TRUE(exists("pkg"));
    EXPECT_FALSE(exists("pkg/a"));
    EXPECT_FALSE(exists("pkg/d"));
    EXPECT_TRUE(exists("pkg/kept/file"));
    EXPECT_TRUE(exists("pkg/linked/junction"));
    EXPECT_TRUE(exists("outside/empty"));

    fs::create_directories(root / "bare/x/y");
    // Every sub-folder of "bare" is empty, so all of them go, but "bare" itself remains as an
    // empty folder.
    EXPECT_TRUE(remove_empty_folders(root / "bare").empty());
    EXPECT_TRUE(fs::is_empty(root / "bare"));

    // A package folder that is itself a link is followed.
    fs::create_directories(root / "real/x/y");
    // "alias" is a link to "real", so emptying through it must reach real's sub-folders.
    fs::create_directory_symlink(root / "real", root / "alias");
    EXPECT_TRUE(remove_empty_folders(root / "alias").empty());
    EXPECT_TRUE(fs::is_empty(root / "real"));
}

} // namespace
