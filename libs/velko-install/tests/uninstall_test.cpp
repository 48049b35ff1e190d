/*
 * Tests uninstall and the related helpers against a package folder "pkg" that SetUp fills like an
 * install would. The install state records three files relative to pkg. uninstall refuses a folder
 * without a state file, deletes the recorded files, its own layout, manifest, state and staging
 * data, and any cut-off ".tmp" copies of them. It reports counts and whatever is left, and removes
 * the folder only on request when nothing else remains. remove_unrecorded_files deletes everything
 * unrecorded, but only when every recorded file is intact. has_partial_install and
 * remove_staging_folder deal with ".velko-staging". The file "outside/precious.bin" lets the tests
 * check that links are never followed into deletion.
 */
#include "velko/install/uninstall.hpp"

#include "velko/install/state_file.hpp"

#include "package_fixture.hpp"

#include <variant>

namespace fs = std::filesystem;
using namespace velko::install;
using velko::manifest::InstallState;
using Texts = std::vector<std::string>;

namespace {

// The exact refusal text for a folder that has no state file.
constexpr const char* kNotOurs = "Velko wasn't installed here by this app, so this app can't remove it. Delete the "
                                 "folder yourself if you no longer want it";

class UninstallTest : public PackageFolderTest {
protected:
    // A package folder "pkg" as an install leaves it, plus whatever a test adds; "outside" is
    // another folder that links may point at.
    void SetUp() override
    {
        PackageFolderTest::SetUp();
        write("pkg/models/a/model.cfg", "cfg");
        write("pkg/models/a/texture/t.dds", "texture!");
        write("pkg/common/common.bin", "common");
        write("pkg/layout.json", "{}");
        write("pkg/manifest.json", "{}");
        write("pkg/.velko-staging/u/half.bin", "partial");
        write("pkg/.velko-staging/u.staged", "hash");
        write("outside/precious.bin", "keep me");
        // The state records the model config (3 bytes), the texture (8) and common.bin (6) across
        // units "a" and "c"; layout and manifest are left out.
        state.units["a"].files = {entry("pkg/models/a/model.cfg"), entry("pkg/models/a/texture/t.dds")};
        state.units["c"].files = {entry("pkg/common/common.bin")};
        for (auto& [id, unit] : state.units)
            for (auto& file : unit.files) file.path = file.path.substr(4); // relative to pkg
        ASSERT_TRUE(write_install_state(pkg(), state).has_value());
    }

    fs::path pkg() const { return root / "pkg"; }
    // Filled by SetUp; later tests read it back, for example to build expected values.
    InstallState state;
};

TEST_F(UninstallTest, FolderWithoutStateIsRefusedAndUntouched)
{
    fs::remove(pkg() / kStateFileName);
    // The removal flag is on, yet nothing may be touched once the state file is gone.
    const auto outcome = uninstall(pkg(), true);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), kNotOurs);
    EXPECT_TRUE(exists("pkg/models/a/model.cfg"));
    EXPECT_TRUE(exists("pkg/.velko-staging/u.staged"));
}

TEST_F(UninstallTest, OutcomeByWhatIsLeft)
{
    struct Case {
        const char* name;
        bool remove_folder;
        std::vector<const char*> extra_files;
        bool dir_link; // a link to "outside" inside the package folder
        uint64_t files_left;
        bool folder_removed;
        bool folder_failed;
        std::vector<const char*> own_leftovers = {}; // what writes cut off before their rename left
    };
    const Case cases[] = {
        {"everything goes", true, {}, false, 0, true, false},
        {"cut-off writes of its own files go too",
         true,
         {},
         false,
         0,
         true,
         false,
         {"pkg/velko-install-state.json.tmp", "pkg/layout.json.tmp", "pkg/manifest.json.tmp"}},
        {"a user's folder of such a name stays", true, {"pkg/layout.json.tmp/notes.txt"}, false, 1, false, false},
        {"emptied folder stays without the flag", false, {}, false, 0, false, false},
        {"a user's file keeps the folder", true, {"pkg/notes.txt"}, false, 1, false, false},
        {"a model cache counts as a file", true, {"pkg/models/a/model.cfg.xpmp2.obj"}, false, 1, false, false},
        {"a link that can't go keeps the folder", true, {}, true, 0, false, true},
    };
    // Each case wipes root and calls SetUp again, so cases never see each other's files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        SetUp();
        for (const char* f : c.extra_files) write(f);
        for (const char* f : c.own_leftovers) write(f);
        if (c.dir_link) fs::create_directory_symlink(root / "outside", pkg() / "shared");
        // The recorded texture is already gone, yet the counts below still cover all three
        // recorded files.
        fs::remove(pkg() / "models/a/texture/t.dds"); // the user deleted one recorded file

        const auto outcome = uninstall(pkg(), c.remove_folder);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->recordedFiles, 3u);
        // The recorded sizes are 3 + 8 + 6 = 17 bytes, taken from the record even though the
        // 8-byte texture is missing on disk.
        EXPECT_EQ(outcome->recordedBytes, 3u + 8u + 6u);
        EXPECT_EQ(outcome->filesLeft, c.files_left);
        EXPECT_EQ(outcome->folderRemoved, c.folder_removed);
        EXPECT_EQ(exists("pkg"), !c.folder_removed);
        // In the link case, the directory link inside pkg is left, so pkg can't be removed and is
        // the one failed folder, while filesLeft stays 0.
        EXPECT_EQ(outcome->failedFolders, c.folder_failed ? std::vector<fs::path>{pkg()} : std::vector<fs::path>{});
        // Whatever the case, the program's own files, the staging folder and the state file are
        // gone.
        for (const char* gone : {"pkg/common", "pkg/layout.json", "pkg/manifest.json", "pkg/.velko-staging",
                                 "pkg/velko-install-state.json"})
            EXPECT_FALSE(exists(gone)) << gone;
        // A user's files, including a folder with a ".tmp"-style name, survive, while true ".tmp"
        // leftovers are deleted.
        for (const char* f : c.extra_files) EXPECT_TRUE(exists(f)) << f;
        for (const char* f : c.own_leftovers) EXPECT_FALSE(exists(f)) << f;
        EXPECT_EQ(read("outside/precious.bin"), "keep me");
    }
}

TEST_F(UninstallTest, LinksAreRemovedAsLinksAndTheirTargetsStay)
{
    // A recorded file that turned out to be a link, a layout file that is one, a link inside the
    // staging folder, and one where a write of the program's own would leave its temporary file:
    // each goes as a link.
    fs::remove(pkg() / "common/common.bin");
    fs::create_symlink(root / "outside/precious.bin", pkg() / "common/common.bin");
    fs::remove(pkg() / "layout.json");
    fs::create_symlink(root / "outside/precious.bin", pkg() / "layout.json");
    // A directory link inside staging pointing at "outside", which must not be walked into.
    fs::create_directory_symlink(root / "outside", pkg() / ".velko-staging/u/linked");
    fs::create_symlink(root / "outside/precious.bin", pkg() / "manifest.json.tmp");

    const auto outcome = uninstall(pkg(), true);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_TRUE(outcome->folderRemoved);
    // The links are gone with the folder, but the file they pointed at is untouched.
    EXPECT_EQ(read("outside/precious.bin"), "keep me");
}

TEST_F(UninstallTest, FailureKeepsTheStateSoASecondRunFinishes)
{
    // A folder where a recorded file should be can't be deleted as a file.
    fs::remove(pkg() / "common/common.bin");
    // A folder now sits where common.bin was recorded.
    fs::create_directories(pkg() / "common/common.bin/inner");

    const auto failed = uninstall(pkg(), true);
    ASSERT_FALSE(failed.has_value());
    // The failure names the recorded path. The model config is already deleted, but layout.json
    // and the state file are kept, so the record of what to remove survives.
    EXPECT_EQ(failed.error().lines().front(), "removing common/common.bin");
    EXPECT_FALSE(exists("pkg/models/a/model.cfg"));
    EXPECT_TRUE(exists("pkg/layout.json"));
    EXPECT_TRUE(exists("pkg/velko-install-state.json"));

    fs::remove_all(pkg() / "common/common.bin");
    // Once the obstacle is removed, the second run reads the same record of three files and
    // empties pkg. Without the removal flag, pkg itself stays.
    const auto outcome = uninstall(pkg(), false);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->recordedFiles, 3u);
    EXPECT_TRUE(fs::is_empty(pkg()));
}

TEST_F(UninstallTest, LeftoversGoOnlyWhenEveryRecordedFileIsIntact)
{
    write("pkg/install.json", "other installer");
    // Same length, different bytes: remove_unrecorded_files compares content, so a size match
    // alone doesn't count as intact.
    write("pkg/models/a/texture/t.dds", "TEXTURE!"); // same length, other content
    const auto refused = remove_unrecorded_files(pkg());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Velko files are not fully in sync, so nothing was removed");
    EXPECT_TRUE(exists("pkg/install.json"));

    fs::remove(pkg() / "models/a/texture/t.dds");
    // A missing recorded file also means nothing unrecorded is removed.
    EXPECT_EQ(remove_unrecorded_files(pkg()).error().message(),
              "Velko files are not fully in sync, so nothing was removed");
    EXPECT_TRUE(exists("pkg/install.json"));
}

TEST_F(UninstallTest, LeftoversAreDeletedByTheirOwnNames)
{
    // Two names that aren't UTF-8 read the same as text; each is deleted as the file it is.
    write("pkg/INSTALL.JSON", "12345");
    // The two file names differ only in a byte that isn't valid UTF-8; both must be deleted.
    write("pkg/old/nested/x\xFF.bin", "ab");
    write("pkg/old/nested/x\xFE.bin", "abc");
    write("pkg/models/a/install.json", "1");
    write("pkg/models/a/model.cfg.xpmp2.obj", "cache");
    fs::create_directory_symlink(root / "outside", pkg() / "shared");

    const auto summary = remove_unrecorded_files(pkg());
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    EXPECT_EQ(*summary, (RemovalSummary{4, 5 + 2 + 3 + 1}));
    for (const char* gone : {"pkg/INSTALL.JSON", "pkg/old", "pkg/models/a/install.json"}) EXPECT_FALSE(exists(gone));
    for (const char* kept : {"pkg/models/a/model.cfg", "pkg/models/a/texture/t.dds", "pkg/common/common.bin",
                             "pkg/layout.json", "pkg/manifest.json", "pkg/velko-install-state.json",
                             "pkg/.velko-staging/u.staged", "pkg/models/a/model.cfg.xpmp2.obj", "pkg/shared"})
        EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_EQ(read("outside/precious.bin"), "keep me");
}

TEST(LeftoverOrder, TopLevelMarkerGoesLastEverythingElseKeepsWalkOrder)
{
    struct Case {
        Texts unexpected;
        std::vector<size_t> order;
    };
    const Case cases[] = {
        {{}, {}},
        {{"Install.Json", "a", "b"}, {1, 2, 0}},
        {{"a", "sub/install.json", "b"}, {0, 1, 2}},
        {{"install.json", "x", "INSTALL.JSON", "y"}, {1, 3, 0, 2}},
        {{"install.jsonx", "z"}, {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(leftover_removal_order(c.unexpected), c.order);
}

TEST_F(UninstallTest, PartialInstallIsAnyEntryInTheStagingFolder)
{
    // Each case either expects a boolean answer or the exact error text, which names this staging
    // path.
    const std::string staging = (root / "p/.velko-staging").string();
    struct Case {
        const char* name;
        std::vector<const char*> folders;
        std::vector<const char*> files;
        std::variant<bool, std::string> expected; // the answer or the error
        const char* link = nullptr;               // a dangling link at the staging path
    };
    const Case cases[] = {
        {"no staging folder", {"p"}, {}, false},
        {"no package folder", {}, {}, false},
        {"a file as package folder", {}, {"p"}, false},
        {"empty staging folder", {"p/.velko-staging"}, {}, false},
        {"only an empty sub-folder", {"p/.velko-staging/unit"}, {}, true},
        {"a blob file", {}, {"p/.velko-staging/k.zip"}, true},
        {"a file as staging folder", {}, {"p/.velko-staging"}, "reading " + staging + ": Not a directory"},
        {"a dangling link", {"p"}, {}, "reading " + staging + ": No such file or directory", "nowhere"},
    };
    // Each case rebuilds "p" from nothing before asking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "p");
        for (const char* d : c.folders) fs::create_directories(root / d);
        for (const char* f : c.files) write(f);
        if (c.link) fs::create_directory_symlink(root / c.link, staging);
        const auto answer = has_partial_install(root / "p");
        // A missing package or staging folder, or an empty staging folder, answers false; any
        // entry, even an empty sub-folder, answers true. A file or dangling link at the staging
        // path is an error.
        if (const bool* expected = std::get_if<bool>(&c.expected)) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message();
            EXPECT_EQ(*answer, *expected);
        } else {
            EXPECT_EQ(answer ? "(no error)" : answer.error().message(), std::get<std::string>(c.expected));
        }
    }
}

TEST_F(UninstallTest, StagingFolderIsRemovedOnlyWhenItIsARealFolder)
{
    // A link inside the staging folder goes as a link, so "outside" keeps its file.
    fs::create_directory_symlink(root / "outside", pkg() / ".velko-staging/u/linked");
    EXPECT_EQ(remove_staging_folder(pkg()).value(), true);
    EXPECT_FALSE(exists("pkg/.velko-staging"));
    EXPECT_EQ(read("outside/precious.bin"), "keep me");
    // The second call finds no staging folder and reports false rather than failing.
    EXPECT_EQ(remove_staging_folder(pkg()).value(), false);

    const std::string refusal = "Refusing to remove partial install data because " +
                                (pkg() / ".velko-staging").string() + " is not a real folder";
    // A link or a regular file at the staging path is refused with the same message and left in
    // place.
    fs::create_directory_symlink(root / "outside", pkg() / ".velko-staging");
    EXPECT_EQ(remove_staging_folder(pkg()).error().message(), refusal);
    EXPECT_TRUE(exists("pkg/.velko-staging"));
    fs::remove(pkg() / ".velko-staging");
    write("pkg/.velko-staging", "a file");
    EXPECT_EQ(remove_staging_folder(pkg()).error().message(), refusal);
    EXPECT_EQ(read("outside/precious.bin"), "keep me");
}

} // namespace
