/*
 * Tests the embedded front-end server with case tables for `serve`, `serve_address`,
 * `policy_with_scripts`, `percent_decode` and `content_type`. A local `Table` compresses a map of
 * files into one blob, keeps an entry list and the script hashes, and hands them out as
 * `FrontendFiles`. The raw blob pointer and the hash views point into the `Table`'s own strings,
 * so each test keeps its `Table` alive for as long as it serves from it.
 */
#include "velko/host/embedded.hpp"

#include "embed/embed.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velko::host {
namespace {

// A small front end compressed the way the generator does it, with one damaged stream.
class Table {
public:
    // Walks the map in key order and compresses each file into the shared blob. Each entry takes
    // the blob length before the append, the stored length and the original length. For
    // "/broken.js" only the first half of the compressed bytes is stored, so that stream cannot be
    // decompressed.
    explicit Table(const std::map<std::string, std::string>& files, std::vector<std::string> hashes = {})
        : hashes_(std::move(hashes))
    {
        for (const auto& [key, content] : files) {
            std::string stored = embed::compress(content);
            if (key == "/broken.js") stored = stored.substr(0, stored.size() / 2);
            keys_.push_back(key);
            entries_.push_back({{}, blob_.size(), stored.size(), content.size()});
            blob_ += stored;
        }
        // Keys are filled in only after `keys_` has stopped growing, so no later `push_back` can
        // move the strings they come from.
        for (size_t i = 0; i < keys_.size(); ++i) entries_[i].key = keys_[i];
        // The views are taken from `hashes_`, which is fixed by the constructor's initializer and
        // never grows afterwards.
        for (const auto& h : hashes_) hash_views_.push_back(h);
    }
    FrontendFiles files() const
    {
        return FrontendFiles(EmbeddedAssets{reinterpret_cast<const unsigned char*>(blob_.data()), entries_, hash_views_});
    }

private:
    std::string blob_;
    std::vector<std::string> keys_;
    std::vector<EmbeddedFile> entries_;
    std::vector<std::string> hashes_;
    std::vector<std::string_view> hash_views_;
};

const std::string INDEX = "<!doctype html>\n<html><body><div id=\"root\"></div></body></html>";
const std::string POLICY = "default-src 'self'; img-src 'self' data:";

// Eleven files with two script hashes; there is a start document at "/index.html" plus pages,
// assets, an empty file and the damaged stream.
Table sample()
{
    return Table({{"/index.html", INDEX},
                  {"/about.html", "<html>about</html>"},
                  {"/docs/index.html", "<html>docs</html>"},
                  {"/assets/index-A-b_1.js", "export const t = 1;"},
                  {"/assets/index-C1.css", "body{}"},
                  {"/assets/open-sans-latin-400-normal-X.woff2", std::string("wOF2\0\1", 6)},
                  {"/assets/open-sans-latin-400-normal-X.woff", std::string("wOFF\0\1", 6)},
                  {"/assets/velko-wordmark-Q.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                  {"/favicon.ico", std::string("\0\0\1\0\1\0", 6)},
                  {"/empty.json", ""},
                  {"/broken.js", "export const broken = 'this stream is cut in half';"}},
                 {"'sha256-AAA='", "'sha256-BBB='"});
}

// "" and "/" give the start document. "%2D" and "%2d" decode to "-", so the escaped script path
// still matches. "/about" finds "/about.html", and both "/docs" and "/docs/" find
// "/docs/index.html". Unknown paths, the cut-in-half stream and a lone "%" all end at the start
// document. Only HTML answers carry a content policy.
TEST(Serve, RequestPathsFollowTheFallbackChain)
{
    const Table table = sample();
    const FrontendFiles files = table.files();
    struct Case {
        std::string_view path;
        std::string body;
        std::string type;
        bool policy;
    } cases[] = {
        {"", INDEX, "text/html", true},
        {"/", INDEX, "text/html", true},
        {"/index.html", INDEX, "text/html", true},
        {"/assets/index-A-b_1.js", "export const t = 1;", "text/javascript", false},
        {"/assets/index%2DA%2db_1.js", "export const t = 1;", "text/javascript", false},
        {"/assets/index-C1.css", "body{}", "text/css", false},
        {"/assets/open-sans-latin-400-normal-X.woff2", std::string("wOF2\0\1", 6), "application/font-woff", false},
        {"/assets/open-sans-latin-400-normal-X.woff", std::string("wOFF\0\1", 6), "application/font-woff", false},
        {"/assets/velko-wordmark-Q.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml", false},
        {"/favicon.ico", std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon", false},
        {"/empty.json", "", "application/json", false},
        {"/about", "<html>about</html>", "text/html", true},
        {"/docs", "<html>docs</html>", "text/html", true},
        {"/docs/", "<html>docs</html>", "text/html", true},
        {"/settings/page", INDEX, "text/html", true},
        {"/missing.js", INDEX, "text/html", true},
        {"/broken.js", INDEX, "text/html", true},
        {"/%", INDEX, "text/html", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto served = serve(files, c.path, POLICY);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->body, c.body);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->content_policy.has_value(), c.policy);
    }
}

TEST(Serve, AddressesOfTheOwnOriginOnly)
{
    const Table table = sample();
    const FrontendFiles files = table.files();
    struct Case {
        std::string_view address;
        std::optional<std::string> body; // nothing: not answered
    } cases[] = {
        {"velko://localhost", INDEX},
        {"velko://localhost/", INDEX},
        {"velko://localhost/about?lang=en#top", "<html>about</html>"},
        {"velko://localhost/assets/index-A-b_1.js?v=2", "export const t = 1;"},
        {"velko://localhost?x", INDEX},
        // A "%" that starts no escape is a character of the path; the chain ends at the start document.
        {"velko://localhost/100%", INDEX},
        {"velko://localhost/%ZZ", INDEX},
        {"velko://localhost/a%2", INDEX},
        {"velko://localhost/%", INDEX},
        {"velko://localhost/%61bout", "<html>about</html>"},
        {"velko://localhost.evil.net/index.html", std::nullopt},
        {"velko://localhost:8080/index.html", std::nullopt},
        {"velko://user@localhost/index.html", std::nullopt},
        {"velko://other/index.html", std::nullopt},
        {"http://localhost/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto served = serve_address(files, c.address, POLICY);
        ASSERT_EQ(served.has_value(), c.body.has_value());
        if (served) {
            EXPECT_EQ(served->body, *c.body);
        }
    }
}

// The stored hashes go into a new script-src directive after 'self', in the order they were given.
TEST(Serve, HtmlPolicyAddsTheScriptHashes)
{
    const Table table = sample();
    const auto served = serve(table.files(), "/", POLICY);
    ASSERT_TRUE(served && served->content_policy);
    EXPECT_EQ(*served->content_policy, "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

// Without "/index.html" an unknown path has no fallback and gets nothing, but an existing asset is
// still served.
TEST(Serve, NothingWithoutAStartDocument)
{
    const Table table(std::map<std::string, std::string>{{"/assets/a.js", "1"}});
    EXPECT_FALSE(serve(table.files(), "/other", POLICY));
    EXPECT_TRUE(serve(table.files(), "/assets/a.js", POLICY));
}

// With no script-src, one is appended. An existing script-src gets 'self' at its front if it lacks
// it, and the new sources at its end. The double space after ";" comes out as one. An empty source
// list leaves the policy unchanged.
TEST(Policy, ScriptSourcesJoinScriptSrc)
{
    const std::vector<std::string> two{"'sha256-x'", "'sha256-y'"};
    struct Case {
        std::string_view policy;
        std::vector<std::string> sources;
        std::string_view expected;
    } cases[] = {
        {"default-src 'self'", two, "default-src 'self'; script-src 'self' 'sha256-x' 'sha256-y'"},
        {"script-src https://a;  img-src data:", two, "script-src 'self' https://a 'sha256-x' 'sha256-y'; img-src data:"},
        {"script-src 'self' 'sha256-z'", two, "script-src 'self' 'sha256-z' 'sha256-x' 'sha256-y'"},
        {"default-src 'self'; img-src 'self' data:", {}, "default-src 'self'; img-src 'self' data:"},
    };
    for (const Case& c : cases) EXPECT_EQ(policy_with_scripts(c.policy, c.sources), c.expected) << c.policy;
}

// Valid escapes decode in either case. A trailing "%", a short "%4" and non-hex digits stay
// literal. A lone "%FF" becomes the UTF-8 replacement character EF BF BD, while "%C3%A9" keeps its
// two bytes. Decoding is a single pass, so "%252D" gives "%2D".
TEST(PercentDecode, OnlyValidEscapesAreDecoded)
{
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"/a%2Db", "/a-b"},      {"/a%2db", "/a-b"}, {"/100%", "/100%"},      {"/%4", "/%4"},
        {"/%zz", "/%zz"},        {"/%20x", "/ x"},   {"/%FF", "/\xEF\xBF\xBD"}, {"/%C3%A9", "/\xC3\xA9"},
        {"/%252D", "/%2D"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// A leading HTML signature, even after spaces, outranks ".js", yet ".svg" stays SVG with HTML
// content. ".txt" maps to text/html. A name with no extension in its last part is octet-stream,
// even under a dotted folder.
TEST(ContentType, SignatureBeforeExtension)
{
    struct Case {
        std::string_view name, content, type;
    } cases[] = {
        {"a.svg", "<html>", "image/svg+xml"},
        {"a.js", "  <!DOCTYPE html>", "text/html"},
        {"a.bin", "wOF2", "application/font-woff"},
        {"a.json", "{}", "application/json"},
        {"a.txt", "text", "text/html"},
        {"assets/noext", "x", "application/octet-stream"},
        {"dir.v2/noext", "x", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type(c.name, c.content), c.type) << c.name;
}

} // namespace
} // namespace velko::host
