/*
 * Tests the platform file layer in a fresh temporary folder per test. It covers link checks that
 * don't follow links, not-found classification, removal rules, filetime's tick count, and
 * replace_file and open_own_file_for_writing refusing to write through links or second names. It
 * also covers FolderReader and walk's order, link handling, non-UTF-8 names and error modes.
 * walk_record flattens a walk into "relative:type" strings so tests can compare entries by
 * position.
 */
#include "velko/platform/fs.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velko::platform;

namespace {

class FsTest : public ::testing::Test {
protected:
    // Writes content under tmp and returns its full path.
    fs::path file(const fs::path& rel, std::string_view content = "x") { return tmp.write(rel, content); }

    velko::testing::TempFolder tmp{"velko-fs"};
    // Initialized from tmp, so it must stay declared after tmp.
    fs::path root = tmp.path();
};

std::string type_letter(EntryType t)
{
    switch (t) {
    case EntryType::file: return "f";
    case EntryType::directory: return "d";
    case EntryType::link: return "l";
    case EntryType::other: return "o";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// "relative:type" per visited entry, for comparing walk orders.
std::vector<std::string> walk_record(const fs::path& root, WalkOptions options, velko::Status* status = nullptr)
{
    std::vector<std::string> seen;
    auto st = walk(root, options, [&](const WalkEntry& e) {
        // Each full path must end with its relative part; for the root, relative is empty and so
        // is the tail compared.
        EXPECT_EQ(e.path.native().substr(e.path.native().size() - e.relative().size()), e.relative());
        seen.push_back(std::string(e.relative()) + ":" + type_letter(e.type));
    });
    // With a status pointer the caller judges a failure; without one, any failure fails the test.
    if (status) *status = std::move(st);
    else EXPECT_TRUE(st.has_value()) << st.error().message();
    return seen;
}

TEST_F(FsTest, LinksAreToldApartAndReadWithoutFollowing)
{
    file("target/a");
    fs::create_directory_symlink(root / "target", root / "junction");
    EXPECT_EQ(is_link(root / "junction").value(), true);
    EXPECT_EQ(is_link(root / "target").value(), false);
    EXPECT_EQ(read_link(root / "junction").value(), root / "target");
    // metadata follows the link to the folder, while link_metadata reports the link itself.
    EXPECT_EQ(metadata(root / "junction")->type, EntryType::directory);
    EXPECT_EQ(link_metadata(root / "junction")->type, EntryType::link);

    // Deleting the link leaves its target.
    ASSERT_TRUE(remove_file(root / "junction").has_value());
    EXPECT_TRUE(fs::exists(root / "target/a"));
    std::error_code ec;
    // symlink_status looks at the name itself; exists on the path would follow a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "junction", ec)));
}

TEST_F(FsTest, NotFoundCoversMissingEntriesAndFilesUsedAsFolders)
{
    file("plain");
    // "plain/below" treats a file as a folder, which must still count as not found.
    for (const char* rel : {"missing", "missing/deeper", "plain/below"}) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(metadata(root / rel).error().is_not_found());
        EXPECT_TRUE(is_link(root / rel).error().is_not_found());
        EXPECT_TRUE(remove_file(root / rel).error().is_not_found());
        // remove_file_if_present treats not-found as success.
        EXPECT_TRUE(remove_file_if_present(root / rel).has_value());
    }
    // A plain file is no link; that failure must not read as not-found.
    EXPECT_FALSE(read_link(root / "plain").error().is_not_found());
}

TEST_F(FsTest, RemoveFileNeverTakesAFolder)
{
    fs::create_directories(root / "empty");
    EXPECT_FALSE(remove_file(root / "empty").has_value());
    // A folder is refused even by the if-present form, and stays.
    EXPECT_FALSE(remove_file_if_present(root / "empty").has_value());
    EXPECT_TRUE(fs::is_directory(root / "empty"));
    EXPECT_TRUE(remove_empty_folder(root / "empty").has_value());
    file("full/a");
    EXPECT_FALSE(remove_empty_folder(root / "full").has_value());
}

TEST(FileTime, CountsHundredNanosecondTicksSince1601)
{
    struct Case {
        time_t sec;
        long nsec;
        uint64_t ticks;
    };
    // For Case{1, 99}, one second adds 10000000 ticks and 99 ns, under one tick, is dropped.
    // Case{1, 999999999} adds 9999999 more.
    for (const Case& c : {Case{0, 0, 116444736000000000ULL}, Case{1, 99, 116444736010000000ULL},
                          Case{1, 999999999, 116444736019999999ULL},
                          Case{1700000000, 123456789, 133444736001234567ULL}}) {
        EXPECT_EQ(filetime({c.sec, c.nsec}).value(), c.ticks) << c.sec;
    }
    EXPECT_EQ(filetime({-1, 0}).error().message(), "second time provided was later than self");
    // A second count this large must fail rather than wrap.
    EXPECT_FALSE(filetime({INT64_MAX / 2, 0}).has_value());
}

TEST_F(FsTest, ReplaceFileLeavesOnlyTheNewContent)
{
    file("state.json", "old");
    ASSERT_TRUE(replace_file(root / "state.json", root / "state.json.tmp", "new text").has_value());
    EXPECT_EQ(read_file(root / "state.json").value(), "new text");
    EXPECT_FALSE(fs::exists(root / "state.json.tmp"));
    EXPECT_TRUE(read_file(root / "absent").error().is_not_found());
}

// Whatever holds the temporary name is replaced, never written through: the file elsewhere keeps
// its bytes and the target ends up a file of its own.
TEST_F(FsTest, ReplaceFileNeverWritesThroughTheTemporaryName)
{
    struct Case {
        const char* what;
        void (*plant)(const fs::path& outside, const fs::path& temp);
    };
    const Case cases[] = {
        {"link to a file", [](const fs::path& outside, const fs::path& temp) { fs::create_symlink(outside, temp); }},
        {"link to nothing",
         [](const fs::path& outside, const fs::path& temp) { fs::create_symlink(outside.parent_path() / "none", temp); }},
        {"hard link", [](const fs::path& outside, const fs::path& temp) { fs::create_hard_link(outside, temp); }},
        {"leftover file", [](const fs::path&, const fs::path& temp) { std::ofstream(temp) << "a longer leftover"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path outside = file("outside/keep", "keep me");
        fs::create_directories(root / "pkg");
        const fs::path target = root / "pkg/state.json";
        const fs::path temp = root / "pkg/state.json.tmp";
        // Something already holds the temporary name before replace_file runs.
        c.plant(outside, temp);
        ASSERT_TRUE(replace_file(target, temp, "new").has_value());
        EXPECT_EQ(read_file(outside).value(), "keep me");
        // The dangling link must not make its missing target come into being.
        EXPECT_FALSE(fs::exists(root / "outside/none"));
        EXPECT_EQ(link_metadata(target)->type, EntryType::file);
        EXPECT_EQ(read_file(target).value(), "new");
        // Whatever held the temporary name, nothing is left under it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        fs::remove_all(root / "pkg");
        fs::remove_all(root / "outside");
    }
    // A folder in the way is somebody's, and the failure says which name it holds.
    for (const char* held : {"pkg/state.json.tmp", "pkg/state.json"}) {
        SCOPED_TRACE(held);
        // A folder with content can't be replaced, so it blocks that name.
        fs::create_directories(root / held / "inside");
        const bool at_temp = std::string_view(held).ends_with(".tmp");
        EXPECT_EQ(replace_file(root / "pkg/state.json", root / "pkg/state.json.tmp", "new").error().message(),
                  (at_temp ? "writing " : "replacing ") + (root / held).string() + ": Is a directory");
        EXPECT_TRUE(fs::is_directory(root / held / "inside"));
        fs::remove_all(root / "pkg");
    }
}

// A file of the program's own is gone on from only when the name is the file's only one: a link,
// or a second name of a file elsewhere, would carry the appended bytes there.
TEST_F(FsTest, OwnFileIsAppendedToOnlyUnderItsOnlyName)
{
    struct Case {
        const char* what;
        void (*plant)(const fs::path& outside, const fs::path& own);
        std::string error; // empty when the bytes are appended
    };
    const Case cases[] = {
        {"a file of its own", [](const fs::path&, const fs::path& own) { std::ofstream(own) << "part"; }, ""},
        {"a link", [](const fs::path& outside, const fs::path& own) { fs::create_symlink(outside, own); },
         "Too many levels of symbolic links"},
        {"a second name", [](const fs::path& outside, const fs::path& own) { fs::create_hard_link(outside, own); },
         "The file has other names (hard links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path outside = file("outside", "keep me");
        const fs::path own = root / "own.zip";
        c.plant(outside, own);
        // With true, existing bytes stay and writes go after them, as "part" plus " more" shows.
        auto opened = open_own_file_for_writing(own, true);
        if (c.error.empty()) {
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            ASSERT_TRUE(write_all(opened->get(), " more").has_value());
            ASSERT_TRUE(opened->close().has_value());
            EXPECT_EQ(read_file(own).value(), "part more");
        } else {
            // An unexpected success compares as "opened", so it fails with a readable value.
            EXPECT_EQ(opened ? "opened" : opened.error().message(), c.error);
        }
        EXPECT_EQ(read_file(outside).value(), "keep me");
        // Removes only the name, leaving outside for the next case's write.
        fs::remove(own);
    }
}

TEST_F(FsTest, FolderReaderAndEmptiness)
{
    fs::create_directories(root / "empty");
    file("one/a");
    EXPECT_TRUE(folder_is_empty(root / "empty").value());
    EXPECT_FALSE(folder_is_empty(root / "one").value());
    // A missing folder is reported as not found, not as empty.
    EXPECT_TRUE(folder_is_empty(root / "none").error().is_not_found());

    auto reader = FolderReader::open(root / "one");
    ASSERT_TRUE(reader.has_value());
    auto first = reader->next();
    // next gives a result holding an optional entry; both must be present.
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->path, root / "one/a");
    EXPECT_EQ((*first)->type, EntryType::file);
    // The end of the listing is a successful empty optional.
    EXPECT_FALSE(reader->next()->has_value());
}

TEST_F(FsTest, WalkOrdersParentsAndChildrenAndNeverEntersLinks)
{
    file("top/sub/leaf");
    file("outside/secret");
    fs::create_directory_symlink(root / "outside", root / "top/junction");
    fs::create_symlink(root / "outside/secret", root / "top/sub/filelink");

    // One entry per folder keeps the listing order fixed.
    const fs::path top = root / "top";
    auto pre = walk_record(top, {});
    // Parents come first, so the root, with empty relative part, leads.
    EXPECT_EQ(pre.front(), ":d");
    auto pos = [&](const std::string& s) { return std::find(pre.begin(), pre.end(), s) - pre.begin(); };
    EXPECT_LT(pos("sub:d"), pos("sub/leaf:f"));
    EXPECT_LT(pos("sub:d"), pos("sub/filelink:l"));
    // The link itself is listed; pos equals the size only when not found.
    EXPECT_NE(pos("junction:l"), static_cast<long>(pre.size()));
    EXPECT_EQ(pre.size(), 5u); // root, sub, leaf, filelink, junction; nothing from behind the link

    // children_first puts each folder after its contents; without the root, four entries remain.
    auto post = walk_record(top, {.include_root = false, .children_first = true});
    EXPECT_EQ(post.size(), 4u);
    auto ppos = [&](const std::string& s) { return std::find(post.begin(), post.end(), s) - post.begin(); };
    EXPECT_GT(ppos("sub:d"), ppos("sub/leaf:f"));
    EXPECT_GT(ppos("sub:d"), ppos("sub/filelink:l"));
}

TEST_F(FsTest, WalkFollowsALinkAtTheRoot)
{
    file("real/a");
    fs::create_directory_symlink(root / "real", root / "alias");
    // A link given as the root is followed, unlike links met inside.
    EXPECT_EQ(walk_record(root / "alias", {}), (std::vector<std::string>{":d", "a:f"}));
}

TEST_F(FsTest, WalkKeepsNamesThatAreNotUtf8)
{
    const std::string name = "caf\xE9.dds";
    file(name);
    std::vector<fs::path> found;
    ASSERT_TRUE(walk(root, {.include_root = false}, [&](const WalkEntry& e) { found.push_back(e.path); }).has_value());
    ASSERT_EQ(found.size(), 1u);
    // The native name keeps its bytes unchanged.
    EXPECT_EQ(found[0].filename().native(), name);
    // Only display replaces the invalid byte; the path itself stays usable, as the removal below
    // shows.
    EXPECT_EQ(display(found[0].filename()), "caf\xEF\xBF\xBD.dds");
    EXPECT_TRUE(remove_file(found[0]).has_value());
}

TEST_F(FsTest, WalkErrorsEndTheWalkOrAreSkipped)
{
    file("gone/a");
    file("kept/b");
    // Deleting a folder as it is met makes its listing fail, the same way an unreadable one does.
    auto vanish = [&](const WalkEntry& e) {
        // The folder goes while walk is on it, so listing it fails.
        if (e.relative() == "gone") fs::remove_all(e.path);
    };
    auto failed = walk(root, {}, vanish);
    ASSERT_FALSE(failed.has_value());
    // The failure ends the walk, counts as not found and names the folder.
    EXPECT_TRUE(failed.error().is_not_found());
    EXPECT_NE(failed.error().message().find("gone"), std::string::npos);

    file("gone/a");
    std::vector<std::string> seen;
    auto skipped = walk(root, {.skip_errors = true}, [&](const WalkEntry& e) {
        vanish(e);
        seen.emplace_back(e.relative());
    });
    ASSERT_TRUE(skipped.has_value());
    // With skip_errors the failed folder is passed over and the walk still reaches kept/b.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "kept/b"), seen.end());
}

} // namespace
