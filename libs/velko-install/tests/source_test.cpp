/*
 * Tests how source text is turned into a source, how release documents are parsed, and what
 * FolderSource does against a temporary content folder. open_source picks HttpSource or
 * FolderSource from the text. parse_release optionally gunzips, under a bound on the decompressed
 * size, and then reads JSON. FolderSource, fetch_release, fetch_channel_pointer and
 * source_has_file read channel pointers under channels/<addon>/<channel>.json and the releases
 * they name. download_blob copies a blob to a destination while reporting cumulative progress.
 * Error texts are compared through error_of, which yields "ok" or the whole message chain.
 */
#include "velko/install/source.hpp"

#include "test_server.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/testing/named_pipe.hpp"

#include <gtest/gtest.h>

namespace velko::install {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::release_json;
using testing::TempDir;
using testing::write_text;

TEST(SourceText, NamesHttpOnlyForLowerCaseSchemes)
{
    struct Case {
        std::string text;
        bool http;
        std::string where; // the base address or the folder
    };
    const Case cases[] = {
        {"https://content.example/velko", true, "https://content.example/velko"},
        {"https://content.example/velko///", true, "https://content.example/velko"},
        {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080"},
        {"HTTPS://content.example/velko", false, "HTTPS://content.example/velko"},
        {"Http://content.example", false, "Http://content.example"},
        {"/srv/velko//", false, "/srv/velko//"},
        {"C:\\content\\", false, "C:\\content\\"},
    };
    for (const auto& c : cases) {
        auto source = open_source(c.text);
        if (c.http) {
            // dynamic_cast tells which source type came back; a null pointer means the other kind
            // was built.
            auto* http = dynamic_cast<HttpSource*>(source.get());
            ASSERT_NE(http, nullptr) << c.text;
            EXPECT_EQ(http->base(), c.where);
        } else {
            auto* folder = dynamic_cast<FolderSource*>(source.get());
            ASSERT_NE(folder, nullptr) << c.text;
            EXPECT_EQ(folder->root().string(), c.where);
        }
    }
}

TEST(ParseRelease, GzipIsDecodedOnlyWhenFlagged)
{
    const std::string plain = release_json("1.0.0");
    EXPECT_EQ(parse_release(testing::gzip(plain), true).value().version, "1.0.0");
    EXPECT_EQ(parse_release(plain, false).value().version, "1.0.0");
    // Two gzip members are one stream, as gzip itself writes them when files are joined.
    const std::string half = plain.substr(0, 20);
    // The first 20 bytes and the rest are compressed as two separate gzip members and then
    // concatenated, so the decoder has to carry on past the end of the first member to rebuild the
    // whole document.
    EXPECT_EQ(parse_release(testing::gzip(half) + testing::gzip(plain.substr(20)), true).value().version, "1.0.0");

    // gzip bytes read with the flag off are handed to the JSON parser and fail.
    EXPECT_FALSE(parse_release(testing::gzip(plain), false));
    const std::string packed = testing::gzip(plain);
    // A stream cut in half reports zlib's end-of-file error, and plain JSON with the flag on fails
    // the gzip header check, so neither is mistaken for success.
    EXPECT_EQ(error_of(parse_release(packed.substr(0, packed.size() / 2), true)), "unexpected end of file");
    EXPECT_EQ(error_of(parse_release(plain, true)), "incorrect header check");
}

TEST(ParseRelease, DecompressedSizeIsBounded)
{
    const std::string padded = release_json("1.0.0") + std::string(4000, ' ');
    // The third argument caps the decompressed size. The 4000 spaces make the text large, but it
    // compresses small. A limit equal to padded.size() passes, and one byte less fails with a
    // message that names that limit.
    EXPECT_TRUE(parse_release(testing::gzip(padded), true, padded.size()));
    EXPECT_EQ(error_of(parse_release(testing::gzip(padded), true, padded.size() - 1)),
              fmt::format("the decompressed release is larger than {} bytes", padded.size() - 1));
}

// Each test gets a fresh temporary folder. pointer writes a channel file for the addon
// "velko-traffic-base" at channels/velko-traffic-base/<channel>.json.
class FolderSourceTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root() const { return dir.path(); }
    std::string source() const { return root().string(); }
    void pointer(const std::string& channel, const std::string& text)
    {
        write_text(root() / "channels/velko-traffic-base" / (channel + ".json"), text);
    }
};

TEST_F(FolderSourceTest, LoadsChannelsAndReleases)
{
    // Only the lower-case ".gz" suffix makes the release file be decoded as gzip.
    pointer("stable", R"({"release":"releases/1.0.0.json.gz"})");
    write_text(root() / "releases/1.0.0.json.gz", testing::gzip(release_json("1.0.0")));
    // The same letters in capitals are no gzip name: the file is read as plain JSON.
    pointer("beta", R"({"release":"releases/2.0.0.json.GZ"})");
    write_text(root() / "releases/2.0.0.json.GZ", release_json("2.0.0"));

    FolderSource folder(root());
    EXPECT_EQ(folder.load_channel("velko-traffic-base", "stable").value()->version, "1.0.0");
    EXPECT_EQ(folder.load_channel("velko-traffic-base", "beta").value()->version, "2.0.0");
    // An absent channel is a success holding an empty optional, not an error; fetch_release and
    // fetch_channel_pointer treat a missing file the same way.
    EXPECT_FALSE(folder.load_channel("velko-traffic-base", "nightly").value().has_value());
    EXPECT_EQ(fetch_release(source(), "releases/2.0.0.json.GZ").value()->version, "2.0.0");
    EXPECT_FALSE(fetch_release(source(), "releases/9.json").value().has_value());
    EXPECT_EQ(fetch_channel_pointer(source(), "velko-traffic-base", "stable").value()->release,
              "releases/1.0.0.json.gz");
    EXPECT_FALSE(fetch_channel_pointer(source(), "velko-traffic-base", "nightly").value().has_value());
}

TEST_F(FolderSourceTest, FailuresNameWhatFailed)
{
    // Expected messages name the full file path, so the paths are computed from the temporary
    // root.
    const std::string bad_pointer = (root() / "channels/velko-traffic-base/broken.json").string();
    const std::string missing_release = (root() / "releases/gone.json").string();
    pointer("dangling", R"({"release":"releases/gone.json"})");
    pointer("broken", R"({"release":1})");
    // A JSON string where an object is expected, used to check the type-error text.
    pointer("text", R"("releases/1.json")");
    write_text(root() / "releases/bad.json", "{");
    pointer("bad", R"({"release":"releases/bad.json"})");

    FolderSource folder(root());
    const auto load = [&](const char* channel) { return error_of(folder.load_channel("velko-traffic-base", channel)); };
    // A pointer to a missing release reports the release's path and the system message, not the
    // pointer's path.
    EXPECT_EQ(load("dangling"), "reading " + missing_release + ": No such file or directory");
    EXPECT_TRUE(load("broken").starts_with("parsing " + bad_pointer + ": invalid type")) << load("broken");
    EXPECT_TRUE(load("bad").starts_with("parsing " + (root() / "releases/bad.json").string() + ": EOF while parsing"))
        << load("bad");
    // Through fetch_channel_pointer, the error names "the text channel pointer" instead of a path,
    // and the parser's message includes the target type's name.
    const auto fetched = error_of(fetch_channel_pointer(source(), "velko-traffic-base", "text"));
    EXPECT_TRUE(fetched.starts_with("parsing the text channel pointer: invalid type")) << fetched;
    EXPECT_NE(fetched.find("struct ChannelPointer"), std::string::npos) << fetched;
}

TEST_F(FolderSourceTest, HasFileNeverFails)
{
    write_text(root() / "channels/velko-traffic-base/stable.json", "{}");
    EXPECT_TRUE(source_has_file(source(), "channels/velko-traffic-base/stable.json").value());
    EXPECT_TRUE(channel_exists(source(), "velko-traffic-base", "stable").value());
    EXPECT_FALSE(channel_exists(source(), "velko-traffic-base", "beta").value());
    // Below a file: the system can't even look, which still only means "not there".
    EXPECT_FALSE(source_has_file(source(), "channels/velko-traffic-base/stable.json/x").value());
}

TEST_F(FolderSourceTest, DownloadCopiesWithProgressPerChunk)
{
    // The hash is 64 'a' characters and the size is 300000; blob_path(blob) gives where such a
    // blob sits under the root.
    const manifest::Blob blob{std::string(64, 'a'), 300'000};
    const std::string content(blob.size, 'x');
    write_text(root() / manifest::blob_path(blob), content);
    const fs::path destination = root() / "out.zip";
    // The destination starts out longer than the blob, so comparing the full contents afterwards
    // shows it was truncated.
    write_text(destination, std::string(500'000, 'o')); // truncated, never appended to

    std::vector<uint64_t> calls;
    FolderSource folder(root());
    ASSERT_TRUE(folder.download_blob(blob, destination, [&](uint64_t n) { calls.push_back(n); return ok(); }, {}));
    EXPECT_EQ(read_text(destination), content);
    // Progress is cumulative: 0 before copying, then after each chunk. With 262144-byte chunks,
    // 300000 bytes arrive as 262144 and then 37856 more, so the calls are 0, 262144 and 300000.
    EXPECT_EQ(calls, (std::vector<uint64_t>{0, 262'144, 300'000}));

    // Returning an error from the callback stops the copy. This one lets the first call (0)
    // through and cancels at 262144, so the download fails with "Cancelled".
    const auto cancel = [](uint64_t n) -> Status { return n > 0 ? Status(Error::cancelled()) : ok(); };
    EXPECT_EQ(error_of(folder.download_blob(blob, destination, cancel, {})), "Cancelled");

    const manifest::Blob missing{std::string(64, 'b'), 1};
    // The missing blob fails while opening, and the error carries the full source path.
    EXPECT_EQ(error_of(folder.download_blob(missing, destination, cancel, {})),
              "fetching " + (root() / manifest::blob_path(missing)).string() + ": No such file or directory");

    // The content folder is the developer's: a link in it leads to the blob, and a pipe is never waited on.
    const manifest::Blob linked{std::string(64, 'c'), blob.size}, piped{std::string(64, 'd'), 1};
    fs::create_directories((root() / manifest::blob_path(linked)).parent_path());
    // A symlink at the linked blob's path is followed, and the copy matches the original.
    fs::create_symlink(root() / manifest::blob_path(blob), root() / manifest::blob_path(linked));
    EXPECT_EQ(error_of(folder.download_blob(linked, destination, [](uint64_t) { return ok(); }, {})), "ok");
    EXPECT_EQ(read_text(destination), content);
    const fs::path pipe = root() / manifest::blob_path(piped);
    velko::testing::make_named_pipe(pipe);
    // The download runs inside without_waiting_on for the pipe, and the expected message shows the
    // pipe is refused as not a regular file.
    EXPECT_EQ(velko::testing::without_waiting_on(
                  pipe, [&] { return error_of(folder.download_blob(piped, destination, cancel, {})); }),
              "fetching " + pipe.string() + ": Not a regular file");
}

} // namespace
} // namespace velko::install
