/*
 * Tests check_install, which compares a package folder with the install state recorded in it and
 * sorts recorded files into missing, changed and needing repair by unit, and unrecorded files into
 * unexpected. Each test writes files under the fixture's root, records a state with
 * write_install_state and then runs either the quick check (verify false) or the full one (verify
 * true). The helpers turn a failed write or check into a test failure, so the lists that follow
 * are compared against an empty result rather than an error.
 */
#include "velko/install/check.hpp"
#include "velko/install/program.hpp"

#include "velko/base/text.hpp"
#include "velko/install/state_file.hpp"
#include "velko/testing/named_pipe.hpp"
#include "velko/testing/temp_folder.hpp"

#include "package_fixture.hpp"

namespace fs = std::filesystem;
using namespace velko::install;
using velko::manifest::InstallState;
using Texts = std::vector<std::string>;

namespace {

class CheckTest : public PackageFolderTest {
protected:
    // ASSERT inside this helper only returns from the helper, so a failed write still lets the
    // test go on and fail later.
    void record(const InstallState& state) { ASSERT_TRUE(write_install_state(root, state).has_value()); }

    InstallCheck check(bool verify)
    {
        auto result = check_install(root, verify);
        EXPECT_TRUE(result.has_value()) << result.error().message();
        // An empty InstallCheck on error keeps later expectations from touching an error value;
        // they fail on its empty lists instead.
        return result ? *result : InstallCheck{};
    }
};

TEST_F(CheckTest, FolderWithoutStateFails)
{
    // No state was recorded, so the folder is refused outright rather than every file being
    // reported unexpected.
    EXPECT_EQ(check_install(root, false).error().message(), "no install found in this folder");
}

TEST_F(CheckTest, RecordedFilesAreMissingChangedOrFine)
{
    write("a/ok.txt", "fine");
    write("a/same-size.txt", "abcd");
    write("b/longer.txt", "12");
    InstallState state;
    // a/gone.txt is recorded but never written, so it is the only missing file in both checks.
    state.units["a"].files = {entry("a/ok.txt"), entry("a/same-size.txt"), {"a/gone.txt", 1, ""}};
    // The path that climbs out of root is reported as changed, not missing, and a/ok.txt appears
    // in a second unit.
    state.units["b"].files = {entry("b/longer.txt"), {"../escape", 0, ""}, entry("a/ok.txt")};
    // Unit c records only an unchanged file, so c never enters repair even though a and b share
    // that path.
    state.units["c"].files = {entry("a/ok.txt")};
    write("d/empty.txt", "");
    // The empty file passes the full check; it only turns up as changed once it is replaced by a
    // pipe.
    state.units["d"].files = {entry("d/empty.txt")};
    // Identical copies elsewhere, reached through links: the program that is started must be the
    // file itself, any other file may be a link.
    velko::testing::TempFolder elsewhere{"velko-elsewhere"};
    const std::string program(kInjectorProgram);
    // The started program reached through a symlink counts as changed and puts p in repair, while
    // e/data.bin through a link passes.
    fs::create_symlink(elsewhere.write("program", "exe bytes"), root / program);
    fs::create_directories(root / "e");
    fs::create_symlink(elsewhere.write("data", "data"), root / "e/data.bin");
    state.addon = kInjectorAddon;
    state.units["p"].files = {entry(program)};
    state.units["e"].files = {entry("e/data.bin")};
    write("a/same-size.txt", "abce");
    write("b/longer.txt", "123");
    record(state);

    const InstallCheck full = check(true);
    EXPECT_EQ(full.missing, Texts{"a/gone.txt"});
    EXPECT_EQ(full.changed, (Texts{"../escape", "a/same-size.txt", "b/longer.txt", program}));
    EXPECT_EQ(full.repair, (std::set<std::string>{"a", "b", "p"}));

    // A named pipe where an empty file should be: as long as the file, and never to be opened.
    fs::remove(root / "d/empty.txt");
    // The quick check flags the pipe even though its size matches, and it has to do so without
    // blocking on an open.
    velko::testing::make_named_pipe(root / "d/empty.txt");
    const InstallCheck quick = check(false);
    EXPECT_EQ(quick.missing, Texts{"a/gone.txt"});
    EXPECT_EQ(quick.changed, (Texts{"../escape", "b/longer.txt", "d/empty.txt", program}));
    // a stays in repair for its missing file, though the quick check doesn't see the same-size
    // change.
    EXPECT_EQ(quick.repair, (std::set<std::string>{"a", "b", "d", "p"}));
    EXPECT_TRUE(quick.unexpected.empty());
}

TEST_F(CheckTest, UnrecordedFilesLessTheExceptions)
{
    // The byte 0xFF is not valid UTF-8, so the text form gets U+FFFD while the path keeps the raw
    // byte.
    const std::string odd = "odd\xFF.dds";
    // Left out: top-level layout.json and manifest.json in any letter case, with or without .tmp,
    // the state file, anything starting .velko-staging, a *.xpmp2.obj in any case at any depth,
    // and the recorded file. sub/layout.json, a bare .xpmp2.obj and notes.json.tmp are still
    // reported.
    const Texts expected_files = {"LAYOUT.JSON", "Manifest.Json", "velko-install-state.json",
                                  "Layout.json.TMP", "manifest.json.tmp",
                                  ".velko-staging/u/f", ".velko-stagingextra", "deep/er/X.XPMP2.OBJ",
                                  "recorded", "sub/layout.json", "sub/layout.json.tmp", ".xpmp2.obj", "stray",
                                  "notes.json.tmp", odd};
    for (const auto& f : expected_files) write(f);
    write("outside/hidden");
    // Neither link is walked, so outside/hidden is reported once, under its real folder.
    fs::create_directory_symlink(root / "outside", root / "sub/junction");
    fs::create_symlink(root / "outside/hidden", root / "filelink");
    InstallState state;
    state.units["u"].files = {entry("recorded")};
    record(state);
    write("velko-install-state.json.tmp"); // as a write of the record cut off before its rename leaves it

    InstallCheck c = check(false);
    // The two lists run in parallel: each text is the lossy UTF-8 of the same index's path
    // relative to root.
    ASSERT_EQ(c.unexpected.size(), c.unexpectedFiles.size());
    for (size_t i = 0; i < c.unexpected.size(); ++i)
        EXPECT_EQ(c.unexpected[i], velko::utf8_lossy(c.unexpectedFiles[i].lexically_relative(root).native()));
    // "outside" itself holds an unrecorded file; everything behind the links is left out.
    Texts found = c.unexpected;
    // Sorted first, so the test doesn't depend on walk order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Texts{".xpmp2.obj", "notes.json.tmp", "odd\xEF\xBF\xBD.dds", "outside/hidden", "stray",
                            "sub/layout.json", "sub/layout.json.tmp"}));
    EXPECT_NE(std::find(c.unexpectedFiles.begin(), c.unexpectedFiles.end(), root / odd), c.unexpectedFiles.end());
}

TEST_F(CheckTest, StateWithoutUnitsFindsOnlyUnexpectedFiles)
{
    write("models/a.obj");
    // An empty state is still an install, unlike a folder with no state at all.
    record(InstallState{});
    const InstallCheck c = check(true);
    EXPECT_TRUE(c.missing.empty() && c.changed.empty() && c.repair.empty());
    EXPECT_EQ(c.unexpected, Texts{"models/a.obj"});
}

TEST_F(CheckTest, PackageFolderThatIsALinkIsFollowed)
{
    write("a/x");
    record(InstallState{});
    // The alias sits beside root, so it is never walked as part of the package.
    const fs::path alias = root.string() + "-alias";
    fs::create_directory_symlink(root, alias);
    auto via_alias = check_install(alias, false);
    // Removed before any ASSERT can return, since it lies outside the temporary root.
    fs::remove(alias);
    ASSERT_TRUE(via_alias.has_value());
    // Paths are reported relative to the folder as given.
    EXPECT_EQ(via_alias->unexpected, Texts{"a/x"});
}

} // namespace
