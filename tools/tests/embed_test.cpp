/*
 * Tests the embedding tool end to end on throwaway folders: collecting the build output with its
 * ordering and script hashes, the policy hash format, Brotli round trips, and the table and blob
 * it writes. Each test builds its input with TempFolder, calls the public functions and checks
 * their results directly.
 */
#include "embed/embed.hpp"

#include "velko/testing/temp_folder.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

namespace velko::embed {
namespace {

// Undoes compress for a test. The caller passes the original length as the buffer size, and
// decoded goes in as that capacity and comes back as the bytes written. A stream that decodes to
// more than size fails the expectation.
std::string decompress(std::string_view stored, size_t size)
{
    std::string out(size, '\0');
    size_t decoded = size;
    EXPECT_EQ(BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()), &decoded,
                                      reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(decoded);
    return out;
}

// Keys sort byte-wise, so "/assets/…" precedes "/index.html" and "fonts/x.woff2" lands between
// b-1.js and main-Q.js.
TEST(Embed, CollectsEveryFileWithTheStartDocumentsScriptsFirst)
{
    testing::TempFolder dist;
    dist.write("index.html", R"(<script type="module" crossorigin src="/assets/main-Q.js"></script>)");
    dist.write("assets/main-Q.js", "import('./b-1.js')");
    dist.write("assets/a-2.js", "export const a = 1;");
    dist.write("assets/b-1.js", "export const b = 1;");
    dist.write("assets/fonts/x.woff2", "wOF2");

    const auto set = collect_files(dist.path());
    ASSERT_TRUE(set) << set.error().message();
    std::vector<std::string> keys;
    for (const auto& f : set->files) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/assets/a-2.js", "/assets/b-1.js", "/assets/fonts/x.woff2",
                                              "/assets/main-Q.js", "/index.html"}));
    // main-Q.js is hashed first because index.html loads it; the other scripts follow in key
    // order, and the .woff2 file gets no hash.
    EXPECT_EQ(set->script_hashes, (std::vector<std::string>{script_hash("import('./b-1.js')"),
                                                            script_hash("export const a = 1;"),
                                                            script_hash("export const b = 1;")}));
}

TEST(Embed, RefusesAnOutputWithoutStartDocument)
{
    testing::TempFolder dist;
    dist.write("assets/a.js", "1");
    const auto set = collect_files(dist.path());
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message().find("has no index.html"), std::string::npos);
    // A folder that does not exist also fails.
    EXPECT_FALSE(collect_files(dist.path() / "missing"));
}

TEST(Embed, ScriptHashIsBase64Sha256)
{
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Embed, CompressionRoundTrips)
{
    std::string big;
    // i * 7 % 251 repeats every 251 bytes, giving 50000 bytes of compressible, non-text data.
    for (int i = 0; i < 50000; ++i) big += static_cast<char>(i * 7 % 251);
    for (const std::string& content : {std::string(), std::string("<!doctype html>"), big}) {
        const std::string stored = compress(content);
        EXPECT_EQ(decompress(stored, content.size()), content);
    }
}

TEST(Embed, WritesTableAndBlob)
{
    testing::TempFolder dist;
    dist.write("index.html", "<html></html>");
    // The quote in the name checks that keys are escaped as \" in the generated source.
    dist.write("assets/we\"ird.js", "1");
    const auto set = collect_files(dist.path());
    ASSERT_TRUE(set);
    testing::TempFolder out;
    ASSERT_TRUE(write_embedding(*set, out.path() / "files.cpp", out.path() / "files.bin"));
    const std::string source = out.read("files.cpp");
    const std::string blob = out.read("files.bin");
    const std::string first = compress("1");
    const std::string second = compress("<html></html>");
    // The blob holds the files back to back in key order, so index.html starts at first.size().
    EXPECT_EQ(blob, first + second);
    EXPECT_NE(source.find(fmt::format(R"({{"/assets/we\"ird.js", 0, {}, 1}})", first.size())), std::string::npos);
    // Entries read key, offset, compressed size, original size; "<html></html>" is 13 bytes.
    EXPECT_NE(source.find(fmt::format(R"({{"/index.html", {}, {}, 13}})", first.size(), second.size())), std::string::npos);
    EXPECT_NE(source.find(script_hash("1")), std::string::npos);
}

} // namespace
} // namespace velko::embed
