/*
 * Tests the path rules of join_manifest_path and the install state file inside a temporary package
 * folder. read_install_state gives an empty optional when the file or its folder is missing.
 * write_install_state replaces the whole file and leaves no ".tmp" behind. set_install_channel
 * changes only the channel of an existing record and refuses when there is none. Parse failures
 * carry the file path and the parser's cause.
 */
#include "velko/install/state_file.hpp"

#include "velko/base/text.hpp"

#include "package_fixture.hpp"

namespace fs = std::filesystem;
using namespace velko::install;
using velko::manifest::InstallState;

namespace {

using StateFileTest = PackageFolderTest;

// One selected set and one unit "u1" whose single file has size 3 and a 64-character hash, enough
// for a round trip to compare every field.
InstallState sample_state()
{
    InstallState s;
    s.addon = "velko-traffic-base";
    s.version = "1.2.3";
    s.selection.sets = {"heavy"};
    s.units["u1"] = {"hash-1", {{"models/a.obj", 3, std::string(64, 'a')}}};
    return s;
}

TEST(JoinManifestPath, AcceptsPlainPartsUnchanged)
{
    // Spaces, dot-only names other than "." and "..", trailing dots, mixed case and non-ASCII
    // UTF-8 bytes are all joined under "/base" unchanged.
    for (std::string_view path : {"a b/c", "...", "name./x.", "Dir/Sub/File.TXT", "\xC3\xBC/x"}) {
        auto joined = join_manifest_path("/base", path);
        ASSERT_TRUE(joined.has_value()) << path;
        EXPECT_EQ(joined->native(), "/base/" + std::string(path));
    }
}

TEST(JoinManifestPath, RefusesPartsThatLeaveOrBlurTheFolder)
{
    using namespace std::string_literals;
    // Refused: empty paths, absolute or drive-prefixed paths, empty segments from leading, doubled
    // or trailing slashes, "." and ".." segments, backslashes and embedded NULs. Each error
    // repeats the path, and debug_quote makes NULs visible in the failure trace.
    for (const std::string& path : {""s, "/a"s, "a/"s, "a//b"s, "./a"s, "a/."s, "a/../b"s, ".."s, "C:/x"s,
                                    "a\\b"s, "..\0/x"s, "a/b\0c"s}) {
        auto joined = join_manifest_path("/base", path);
        ASSERT_FALSE(joined.has_value()) << velko::debug_quote(path);
        EXPECT_EQ(joined.error().message(), "unsafe path in manifest: " + path);
    }
}

TEST_F(StateFileTest, AbsentFileOrFolderReadsAsNothing)
{
    // A missing file and a missing folder both read as success with no state.
    EXPECT_FALSE(read_install_state(root).value().has_value());
    EXPECT_FALSE(read_install_state(root / "no/such/folder").value().has_value());
}

TEST_F(StateFileTest, WriteReplacesTheWholeFileAndReadsBack)
{
    // The old content is longer than nothing, so the exact read-back below proves the file was
    // replaced.
    write("velko-install-state.json", "old content that is longer than nothing");
    const InstallState state = sample_state();
    ASSERT_TRUE(write_install_state(root, state).has_value());
    EXPECT_FALSE(exists("velko-install-state.json.tmp"));
    const std::string text = read("velko-install-state.json");
    // The file is indented JSON that starts "{\n  " and ends at the closing brace with no newline
    // after it.
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(read_install_state(root).value(), state);
}

TEST_F(StateFileTest, BrokenFilesFailWithTheirCause)
{
    ASSERT_TRUE(write_install_state(root, sample_state()).has_value());
    // Appending " {}" to a valid state makes the parser stop at trailing characters, and the
    // message is prefixed with "parsing <path>".
    write("velko-install-state.json", read("velko-install-state.json") + " {}");
    const std::string message = read_install_state(root).error().message();
    EXPECT_EQ(message.rfind("parsing " + (root / "velko-install-state.json").string() + ": trailing characters", 0), 0u)
        << message;

    write("velko-install-state.json", "{\"addon\": \"\xFF\"}");
    // An invalid UTF-8 byte yields a single error line from the parser, with no path prefix.
    EXPECT_EQ(read_install_state(root).error().lines(), std::vector<std::string>{"stream did not contain valid UTF-8"});
}

TEST_F(StateFileTest, SetChannelChangesOnlyTheChannel)
{
    // With no record, the call fails, naming the folder, and creates no state file.
    EXPECT_EQ(set_install_channel(root, "beta").error().message(), "no install record in " + root.string());
    EXPECT_FALSE(exists("velko-install-state.json"));

    ASSERT_TRUE(write_install_state(root, sample_state()).has_value());
    ASSERT_TRUE(set_install_channel(root, "beta").has_value());
    InstallState expected = sample_state();
    expected.channel = "beta";
    // Everything except channel reads back exactly as sample_state wrote it.
    EXPECT_EQ(read_install_state(root).value(), expected);
}

} // namespace
