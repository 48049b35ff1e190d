#include "velko/install/http.hpp"
#include "velko/install/source.hpp"

#include "printers.hpp"
#include "test_server.hpp"
#include "velko/base/text.hpp"
#include "velko/manifest/hash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>

namespace velko::install {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::release_json;
using testing::TempDir;
using testing::TestServer;
using testing::write_text;

// An agent whose waits are recorded instead of slept, and which counts the body bytes it takes in.
struct TestAgent {
    explicit TestAgent(HttpConfig config = {})
    {
        config.sleep = [this](std::chrono::seconds s) {
            sleeps.push_back(static_cast<int>(s.count()));
            attempt_starts.push_back(received);
        };
        config.body_received = [this](size_t n) { received += n; };
        if (!config.env) config.env = [](const char*) { return std::optional<std::string>(); };
        agent = std::make_unique<HttpAgent>(std::move(config));
    }
    // The body bytes each attempt of one download took in: a wait comes before every attempt but
    // the first.
    std::vector<uint64_t> received_by_attempt() const
    {
        std::vector<uint64_t> out;
        uint64_t from = 0;
        for (const uint64_t start : attempt_starts) {
            out.push_back(start - from);
            from = start;
        }
        out.push_back(received - from);
        return out;
    }
    std::vector<int> sleeps;
    std::vector<uint64_t> attempt_starts; // `received` at each wait
    std::atomic<uint64_t> received{0};
    std::unique_ptr<HttpAgent> agent;
};

// Serves fixed documents by path and answers 404 for everything else.
void serve_documents(TestServer& server, std::map<std::string, std::string> documents)
{
    server.http().Get(".*", [documents = std::move(documents)](const httplib::Request& req, httplib::Response& res) {
        auto it = documents.find(req.path);
        if (it == documents.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/json");
    });
}

TEST(HttpGet, AddressesHeadersStatusesAndLimit)
{
    TestServer server;
    server.http().Get("/base/fails", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // curl follows no Location whose value is blanks only (its blanks, the vertical tab and form feed
    // among them), so such an answer is the document: /base/nowhere/<n> sends the n-th of these.
    const std::vector<std::string> blank_locations = {" ", "\t", "\v", "\f", " \v\f\t "};
    server.http().Get("/base/nowhere/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", blank_locations.at(std::stoul(req.matches[1].str())));
        res.set_content("stays here", "text/plain");
    });
    serve_documents(server, {{"/base/channels/a/b.json", "{}"},
                             {"/base/limit", std::string(1000, 'x')},
                             {"/base/over", std::string(1001, 'x')}});
    server.start();
    HttpConfig config;
    config.document_limit = 1000;
    TestAgent t(config);

    const std::string source = server.url() + "/base///";
    const std::string base = server.url() + "/base";
    EXPECT_EQ(fetch_channel_pointer(source, "a", "b", *t.agent).error().message(),
              "parsing the b channel pointer: missing field `release` at line 1 column 2");
    const auto seen = server.seen().at(0);
    EXPECT_EQ(seen.path, "/base/channels/a/b.json");
    EXPECT_EQ(seen.user_agent, "velko-installer/0.1.0");
    EXPECT_EQ(seen.accept, "*/*");
    EXPECT_EQ(seen.accept_encoding, "");
    EXPECT_EQ(seen.range, "");

    EXPECT_EQ(http_get(base, "limit", *t.agent).value()->size(), 1000u);
    EXPECT_EQ(error_of(http_get(server.url() + "/base", "over", *t.agent)),
              "the response body is larger than request limit: 1000");
    EXPECT_FALSE(http_get(base, "absent", *t.agent).value().has_value());
    for (size_t i = 0; i < blank_locations.size(); ++i) {
        SCOPED_TRACE(debug_quote(blank_locations[i]));
        EXPECT_EQ(http_get(base, fmt::format("nowhere/{}", i), *t.agent).value(), "stays here");
    }
    EXPECT_EQ(error_of(http_get(base, "fails", *t.agent)),
              "downloading " + server.url() + "/base/fails: http status: 503");
    EXPECT_FALSE(source_has_file(source, "absent", *t.agent).value());
    EXPECT_TRUE(channel_exists(source, "a", "b", *t.agent).value());
    EXPECT_TRUE(t.sleeps.empty());
}

TEST(HttpGet, UnreachableServerFailsWithTheAddress)
{
    TestAgent t;
    int port = 0;
    {
        TestServer closed; // a port that was free a moment ago and now refuses
        closed.start();
        port = closed.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto message = error_of(http_get(base, "x", *t.agent));
    EXPECT_TRUE(message.starts_with("downloading " + base + "/x: ")) << message;
}

TEST(HttpSourceChannel, LoadsThroughThePointer)
{
    TestServer server;
    serve_documents(server, {{"/channels/velko-traffic-base/stable.json", R"({"release":"releases/1.json.gz"})"},
                             {"/releases/1.json.gz", testing::gzip(release_json("1.0.0"))},
                             {"/channels/velko-traffic-base/upper.json", R"({"release":"releases/2.json.GZ"})"},
                             {"/releases/2.json.GZ", release_json("2.0.0")},
                             {"/channels/velko-traffic-base/beta.json", R"({"release":"releases/9.json"})"},
                             {"/channels/velko-traffic-base/broken.json", R"({"release":)"}});
    server.start();
    TestAgent t;
    HttpSource source(server.url() + "/", *t.agent);
    EXPECT_EQ(source.load_channel("velko-traffic-base", "stable").value()->version, "1.0.0");
    EXPECT_EQ(source.load_channel("velko-traffic-base", "upper").value()->version, "2.0.0");
    EXPECT_FALSE(source.load_channel("velko-traffic-base", "nightly").value().has_value());
    EXPECT_EQ(error_of(source.load_channel("velko-traffic-base", "beta")),
              "the beta channel points at releases/9.json, which is missing");
    EXPECT_EQ(error_of(source.load_channel("velko-traffic-base", "broken")),
              "parsing the broken channel pointer: EOF while parsing a value at line 1 column 11");
    EXPECT_EQ(fetch_release(server.url(), "releases/1.json.gz", *t.agent).value()->version, "1.0.0");
    EXPECT_FALSE(fetch_release(server.url(), "releases/9.json", *t.agent).value().has_value());
}

TEST(ContentRangeHeader, OneByteRangeOrNothing)
{
    struct Case {
        const char* value;
        std::optional<ContentRange> range;
    };
    const Case cases[] = {
        {" bytes 100-199/1000\r\n", ContentRange{100, 199, 1000}},
        {"Bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 100-199/*", ContentRange{100, 199, std::nullopt}},
        {"bytes */1000", std::nullopt},        // an unsatisfied range names no bytes
        {"bytes 200-199/1000", std::nullopt},  // ends before it starts
        {"bytes 100-1000/1000", std::nullopt}, // ends past the file
        {"bytes 100-/1000", std::nullopt},
        {"bytes 100 -199/1000", std::nullopt},
        {"bytes -100-199/1000", std::nullopt},
        {"bytes 100-199/", std::nullopt},
        {"items 100-199/1000", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.value), c.range) << c.value;
}

// What the blob server does with one request.
enum class Act {
    serve,
    ignore_range,
    not_found,
    server_error,
    drop_half,
    stall_half,
    short_body,
    whole_as_partial, // 206 with the whole blob, whatever the range asked for, said to start there
    range_early,      // 206 from 10 bytes before the asked byte, saying so
    range_unlabelled, // 206 from the asked byte, without a Content-Range
    range_of_other,   // 206 from the asked byte, of a file 1 byte longer than the blob
    sixty_four_mib,   // 64 MiB, whatever the blob is
    endless,          // a chunked body that never ends
    drop_unframed,    // like drop_half, without a Content-Length or chunks: a clean close ends the body
    drop_chunked,     // like drop_half, in chunks, the last one never sent
    portal_page,      // 200 with a page of other bytes, longer than the blob, as a captive portal answers
    short_page,       // the same with a page a quarter of the blob's size
    short_chunks,     // the short page in chunks
    blank_redirect,   // 302 with a few bytes, whose Location is blank, so nothing follows it
    non_authoritative, // 203 with the whole blob, as a transforming proxy answers
    no_content,       // 204
    not_modified,     // 304 without a Location
    refuse_range,     // 416, whatever was asked
};

// Serves one blob, each request taking the next act of a script (the last one repeats).
class BlobServer {
    // The server's threads read these until it has stopped, so they are made before it and gone after it.
    std::string content_;
    std::vector<Act> acts_;
    std::atomic<size_t> next_{0};

public:
    BlobServer(std::string content, std::vector<Act> acts) : content_(std::move(content)), acts_(std::move(acts))
    {
        server.http().Get("/blobs/.*", [this](const httplib::Request& req, httplib::Response& res) {
            const size_t n = next_++;
            handle(acts_[std::min(n, acts_.size() - 1)], req, res);
        });
        // A server that sends a body without its length ends each answer by closing the connection.
        if (std::find(acts_.begin(), acts_.end(), Act::drop_unframed) != acts_.end())
            server.http().set_keep_alive_max_count(1);
        server.start();
    }
    TestServer server;

private:
    void handle(Act act, const httplib::Request& req, httplib::Response& res)
    {
        testing::take_over_ranges(req);
        switch (act) {
        case Act::serve: return testing::serve_with_range(req, res, content_);
        case Act::short_body: return testing::serve_with_range(req, res, content_.substr(0, content_.size() - 100));
        case Act::ignore_range: return res.set_content(content_, "application/octet-stream");
        case Act::whole_as_partial:
            res.status = 206;
            res.set_header("Content-Range", fmt::format("bytes {}-{}/*", testing::range_start(req),
                                                        testing::range_start(req) + content_.size() - 1));
            return res.set_content(content_, "application/octet-stream");
        case Act::range_early:
        case Act::range_unlabelled:
        case Act::range_of_other: {
            const size_t asked = testing::range_start(req);
            const size_t from = act == Act::range_early ? std::max<size_t>(asked, 10) - 10 : asked;
            res.status = 206;
            if (act != Act::range_unlabelled)
                res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, content_.size() - 1,
                                                            content_.size() + (act == Act::range_of_other)));
            return res.set_content(content_.substr(from), "application/octet-stream");
        }
        case Act::sixty_four_mib:
            return res.set_content_provider(64 << 20, "application/octet-stream",
                                            [this](size_t, size_t length, httplib::DataSink& sink) {
                                                return sink.write(content_.data(), std::min(length, content_.size()));
                                            });
        case Act::endless:
            return res.set_chunked_content_provider("application/octet-stream",
                                                    [this](size_t, httplib::DataSink& sink) {
                                                        return sink.write(content_.data(), content_.size());
                                                    });
        case Act::portal_page: return res.set_content(std::string(content_.size() * 3, 'p'), "text/html");
        case Act::short_page: return res.set_content(std::string(content_.size() / 4, 'p'), "text/html");
        case Act::short_chunks:
            return res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
                const std::string page(content_.size() / 4, 'p');
                sink.write(page.data(), page.size());
                sink.done();
                return true;
            });
        case Act::blank_redirect:
            res.status = 302;
            res.set_header("Location", " ");
            return res.set_content("moved", "text/html");
        case Act::non_authoritative:
            res.status = 203;
            return res.set_content(content_, "application/octet-stream");
        case Act::no_content: res.status = 204; return;
        case Act::not_modified: res.status = 304; return;
        case Act::refuse_range: res.status = 416; return;
        case Act::not_found: res.status = 404; return;
        case Act::server_error: res.status = 500; return;
        case Act::drop_half:
        case Act::stall_half:
        case Act::drop_unframed:
        case Act::drop_chunked: break;
        }
        const size_t from = testing::range_start(req);
        res.status = from > 0 ? 206 : 200;
        if (from > 0) res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, content_.size() - 1, content_.size()));
        const std::string_view half(content_.data() + from, (content_.size() - from) / 2);
        if (act == Act::drop_unframed) {
            return res.set_content_provider("application/octet-stream", [half](size_t, httplib::DataSink& sink) {
                sink.write(half.data(), half.size());
                sink.done(); // the server closes the connection, as it would after a whole answer
                return true;
            });
        }
        if (act == Act::drop_chunked) {
            return res.set_chunked_content_provider("application/octet-stream",
                                                    [half](size_t offset, httplib::DataSink& sink) {
                                                        if (offset == 0) sink.write(half.data(), half.size());
                                                        return offset == 0; // the rest never comes
                                                    });
        }
        res.set_content_provider(content_.size() - from, "application/octet-stream",
                                 [this, act, half](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false; // the rest never comes
                                     sink.write(half.data(), half.size());
                                     if (act == Act::stall_half) server.stall();
                                     return false;
                                 });
    }
};

std::string random_bytes(size_t n)
{
    std::mt19937 gen(42);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// One download of `blob` from the source at `base` into a fresh folder that already holds
// `partial`, with every byte count it reported.
struct Download {
    Download(HttpAgent& agent, const std::string& base, const manifest::Blob& blob, const std::string& partial)
    {
        if (!partial.empty()) write_text(destination, partial);
        HttpSource source(base, agent);
        status = source.download_blob(
            blob, destination, [&](uint64_t n) { progress.push_back(n); return ok(); }, {});
    }
    TempDir dir;
    const fs::path destination = dir.path() / "blob.zip";
    std::vector<uint64_t> progress;
    Result<Downloaded> status;
};

TEST(HttpDownload, ResumesRetriesAndChecksTheLength)
{
    constexpr uint64_t kSize = 600'000;
    const std::string content = random_bytes(kSize);
    const std::string half = std::to_string(kSize / 2);
    const std::string size = std::to_string(kSize);
    const std::string gave_up = "Gave up after 4 attempts; check your internet connection and try again: ";
    struct Case {
        const char* name;
        std::vector<Act> acts;
        std::string partial; // already in the destination file
        std::vector<std::string> ranges;
        std::vector<int> sleeps;
        std::string error; // "{}" stands for the blob's address
        std::optional<uint64_t> first_progress;
    };
    const Case cases[] = {
        {"fresh", {Act::serve}, "", {""}, {}, "", 0},
        {"resumed", {Act::serve}, content.substr(0, 1000), {"bytes=1000-"}, {}, "", 1000},
        {"complete partial", {Act::serve}, content, {"bytes=" + size + "-"}, {}, "", std::nullopt},
        {"longer partial", {Act::serve}, content + "extra", {"bytes=600005-", ""}, {2}, "", 0},
        {"range ignored", {Act::ignore_range}, content.substr(0, 1000), {"bytes=1000-"}, {}, "", 0},
        {"dropped", {Act::drop_half, Act::serve}, "", {"", "bytes=" + half + "-"}, {2}, "", 0},
        // Without a length or chunks, a clean close can't tell a cut from the end: what came is kept.
        {"dropped without a length", {Act::drop_unframed, Act::serve}, "", {"", "bytes=" + half + "-"}, {2}, "", 0},
        {"dropped in chunks", {Act::drop_chunked, Act::serve}, "", {"", "bytes=" + half + "-"}, {2}, "", 0},
        {"stalled body", {Act::stall_half, Act::serve}, "", {"", "bytes=" + half + "-"}, {2}, "", 0},
        {"server error", {Act::server_error, Act::serve}, "", {"", ""}, {2}, "", 0},
        {"not found", {Act::not_found}, "", {"", "", "", ""}, {2, 4, 8},
         gave_up + "downloading {}: http status: 404", std::nullopt},
        {"short body", {Act::short_body}, "", {"", "", "", ""}, {2, 4, 8}, gave_up + "{}: got 599900 of 600000 bytes", 0},
        {"range refused unasked", {Act::refuse_range}, "", {"", "", "", ""}, {2, 4, 8},
         gave_up + "downloading {}: http status: 416", std::nullopt},
        {"non-authoritative", {Act::non_authoritative}, "", {""}, {}, "", 0},
        // A partial answer that doesn't say it goes on from the byte asked is never written; the blob
        // is fetched from its first byte instead.
        {"range starting early", {Act::range_early, Act::serve}, content.substr(0, 1000), {"bytes=1000-", ""}, {2},
         "", 0},
        {"range without its place", {Act::range_unlabelled, Act::serve}, content.substr(0, 1000), {"bytes=1000-", ""},
         {2}, "", 0},
        {"range of another file", {Act::range_of_other, Act::serve}, content.substr(0, 1000), {"bytes=1000-", ""},
         {2}, "", 0},
        {"range starting early every time", {Act::range_early}, content.substr(0, 1000),
         {"bytes=1000-", "", "", ""}, {2, 4, 8}, gave_up + "downloading {}: http status: 206", std::nullopt},
    };
    const manifest::Blob blob{"ab" + std::string(62, 'c'), kSize};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlobServer blobs(content, c.acts);
        HttpConfig config;
        config.body_timeout = std::chrono::milliseconds(1000); // generous for a loaded machine; only one case stalls
        TestAgent t(config);
        const Download d(*t.agent, blobs.server.url(), blob, c.partial);

        const std::string url = blobs.server.url() + "/" + manifest::blob_path(blob);
        std::string expected = c.error;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, url);
        EXPECT_EQ(error_of(d.status), expected.empty() ? "ok" : expected);
        std::vector<std::string> ranges;
        for (const auto& seen : blobs.server.seen()) ranges.push_back(seen.range);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(t.sleeps, c.sleeps);
        if (c.first_progress) {
            ASSERT_FALSE(d.progress.empty());
            EXPECT_EQ(d.progress.front(), *c.first_progress);
        } else {
            EXPECT_TRUE(d.progress.empty());
        }
        if (expected.empty()) {
            if (!d.progress.empty()) {
                EXPECT_EQ(d.progress.back(), kSize);
            }
            EXPECT_TRUE(read_text(d.destination) == content);
        }
    }
}

// An answer that can't be the blob (longer than it, shorter yet whole, not a success, or without
// its first bytes) leaves nothing of itself behind, so the next run takes the blob whole, or resumes
// what it kept.
TEST(HttpDownload, NeverTakesMoreThanTheReleaseLists)
{
    constexpr uint64_t kChunk = 262'144;
    const std::string content = random_bytes(600'000);
    const std::string gave_up = "Gave up after 4 attempts; check your internet connection and try again: ";
    const std::string too_long = "{}: the server sent more than the 600000 bytes the release lists";
    const std::string good_part = content.substr(0, 1000);
    const std::vector<std::string> four_fresh(4, ""), four_resumed(4, "bytes=1000-");
    const std::vector<int> waits = {2, 4, 8};
    const auto answered = [&](int status) { return gave_up + fmt::format("downloading {{}}: http status: {}", status); };
    struct Case {
        const char* name;
        uint64_t listed;
        std::vector<Act> acts;
        std::string partial; // already in the destination file
        std::vector<std::string> ranges;
        std::vector<int> sleeps;
        std::string error;     // "{}" stands for the blob's address; empty when the blob arrives whole
        std::string left = {}; // what a refused answer leaves in the destination file; empty: no file
    };
    const Case cases[] = {
        {"listed too short", 10, {Act::sixty_four_mib}, "", {""}, {},
         "{}: the server sent more than the 10 bytes the release lists"},
        {"endless body", 600'000, {Act::endless}, "", {""}, {}, too_long},
        {"portal page", 600'000, {Act::portal_page}, "", {""}, {}, too_long},
        {"portal page after a good part", 600'000, {Act::portal_page}, good_part, {"bytes=1000-"}, {}, too_long},
        {"resumed part counts", 600'000, {Act::whole_as_partial}, good_part, {"bytes=1000-"}, {}, too_long},
        {"longer partial resumed", 600'000, {Act::whole_as_partial}, content + "extra", {"bytes=600005-"}, {}, too_long},
        {"listed right but cut short", 600'000, {Act::drop_half, Act::serve}, "", {"", "bytes=300000-"}, {2}, ""},
        {"whole page shorter than the blob", 600'000, {Act::short_page}, "", four_fresh, waits,
         gave_up + "{}: got 150000 of 600000 bytes"},
        {"whole page in chunks shorter than the blob", 600'000, {Act::short_chunks}, "", four_fresh, waits,
         gave_up + "{}: got 150000 of 600000 bytes"},
        {"whole range ending short of the blob", 600'000, {Act::short_body}, good_part, {"bytes=1000-", "", "", ""},
         waits, gave_up + "{}: got 599900 of 600000 bytes"},
        {"redirect going nowhere", 600'000, {Act::blank_redirect}, "", four_fresh, waits, answered(302)},
        {"redirect going nowhere after a good part", 600'000, {Act::blank_redirect}, good_part, four_resumed, waits,
         answered(302), good_part},
        {"not modified", 600'000, {Act::not_modified}, "", four_fresh, waits, answered(304)},
        // A 204 has no body, and a 206 that nobody asked for doesn't begin at the blob's first byte.
        {"no content", 600'000, {Act::no_content}, "", four_fresh, waits, answered(204)},
        {"no content after a good part", 600'000, {Act::no_content}, good_part, four_resumed, waits, answered(204),
         good_part},
        {"range sent unasked", 600'000, {Act::whole_as_partial}, "", four_fresh, waits, answered(206)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const manifest::Blob blob{"ab" + std::string(62, 'c'), c.listed};
        BlobServer blobs(content, c.acts);
        TestAgent t;
        const Download d(*t.agent, blobs.server.url(), blob, c.partial);

        const std::string url = blobs.server.url() + "/" + manifest::blob_path(blob);
        const bool refused = !c.error.empty();
        EXPECT_EQ(error_of(d.status), refused ? fmt::format(fmt::runtime(c.error), url) : "ok");
        std::vector<std::string> ranges;
        for (const auto& seen : blobs.server.seen()) ranges.push_back(seen.range);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(t.sleeps, c.sleeps);
        // A count that grew was reached by writing; a resumed partial may start above the listed size.
        for (size_t i = 1; i < d.progress.size(); ++i) {
            if (d.progress[i] > d.progress[i - 1]) {
                EXPECT_LE(d.progress[i], c.listed);
            }
        }
        for (const uint64_t received : t.received_by_attempt()) EXPECT_LE(received, c.listed + kChunk);
        if (!refused) {
            EXPECT_TRUE(read_text(d.destination) == content);
            continue;
        }
        EXPECT_EQ(fs::exists(d.destination), !c.left.empty());
        if (!c.left.empty()) {
            EXPECT_TRUE(read_text(d.destination) == c.left);
        }
        if (c.listed == content.size()) {
            // The next run, with the real server back, takes the blob whole at once, or goes on from
            // what was kept.
            BlobServer good(content, {Act::serve});
            TestAgent next; // gone before the server, so no kept connection holds up its stop
            HttpSource source(good.server.url(), *next.agent);
            EXPECT_EQ(error_of(source.download_blob(blob, d.destination, [](uint64_t) { return ok(); }, {})), "ok");
            ASSERT_EQ(good.server.seen().size(), 1u);
            EXPECT_EQ(good.server.seen()[0].range, c.left.empty() ? "" : fmt::format("bytes={}-", c.left.size()));
            EXPECT_TRUE(read_text(d.destination) == content);
        }
    }
}

// Whatever redirect leads to the blob, a partial file goes on where it ends.
TEST(HttpDownload, ResumesThroughEveryRedirect)
{
    const std::string content = random_bytes(600'000);
    const manifest::Blob blob{"ab" + std::string(62, 'c'), content.size()};
    const std::string path = "/" + manifest::blob_path(blob);
    for (int code : {300, 301, 302, 303, 304, 307, 308}) {
        SCOPED_TRACE(code);
        TestServer server;
        server.http().Get("/moved/.*", [code](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.path.substr(std::string("/moved").size()), code);
        });
        server.http().Get("/blobs/.*", [&](const httplib::Request& req, httplib::Response& res) {
            testing::serve_with_range(req, res, content);
        });
        server.start();
        TestAgent t;
        const Download d(*t.agent, server.url() + "/moved", blob, content.substr(0, 1000));

        EXPECT_EQ(error_of(d.status), "ok");
        EXPECT_TRUE(read_text(d.destination) == content);
        ASSERT_FALSE(d.progress.empty());
        EXPECT_EQ(d.progress.front(), 1000u);
        std::vector<std::pair<std::string, std::string>> requests;
        for (const auto& seen : server.seen()) requests.emplace_back(seen.path, seen.range);
        EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::string>>{{"/moved" + path, "bytes=1000-"},
                                                                                {path, "bytes=1000-"}}));
    }
}

TEST(HttpDownload, CancellationEndsAtOnceWithoutRetries)
{
    const manifest::Blob blob{"ab" + std::string(62, 'c'), 1000};
    const std::string content(1000, 'z');
    TempDir dir;
    {
        BlobServer blobs(content, {Act::serve});
        TestAgent t;
        HttpSource source(blobs.server.url(), *t.agent);
        const auto status = source.download_blob(
            blob, dir.path() / "a.zip", [](uint64_t) -> Status { return Error::cancelled(); }, {});
        EXPECT_EQ(error_of(status), "downloading " + blobs.server.url() + "/" + manifest::blob_path(blob) + ": Cancelled");
        EXPECT_TRUE(t.sleeps.empty());
    }
    // A server that takes the request and never answers: only the cancel query can end the wait.
    TestServer silent;
    silent.http().Get(".*", [&](const httplib::Request&, httplib::Response&) { silent.stall(); });
    silent.start();
    TestAgent t;
    HttpSource source(silent.url(), *t.agent);
    const CancelQuery cancelled = [&] { return !silent.seen().empty(); };
    const auto status = source.download_blob(blob, dir.path() / "b.zip", [](uint64_t) { return ok(); }, cancelled);
    EXPECT_EQ(error_of(status), "downloading " + silent.url() + "/" + manifest::blob_path(blob) + ": Cancelled");
    EXPECT_TRUE(t.sleeps.empty());
}

TEST(HttpDownload, ParallelDownloadsShareTheAgent)
{
    const std::string content = random_bytes(700'000);
    BlobServer blobs(content, {Act::serve});
    TestAgent t;
    TempDir dir;
    HttpSource source(blobs.server.url(), *t.agent);
    const manifest::Blob blob{"ab" + std::string(62, 'c'), content.size()};
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const fs::path destination = dir.path() / std::to_string(i);
            for (int round = 0; round < 3; ++round)
                if (source.download_blob(blob, destination, [](uint64_t) { return ok(); }, {}) &&
                    read_text(destination) == content)
                    ++good;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 24);
}

TEST(HttpProxy, VariablesAndExceptions)
{
    TestServer proxy;
    serve_documents(proxy, {{"http://127.0.0.1:9/x", "via proxy"}, {"/x", "via proxy"}});
    proxy.start();
    TestServer direct;
    serve_documents(direct, {{"/x", "direct"}});
    direct.start();
    struct Case {
        std::map<std::string, std::string> env;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {{{"HTTP_PROXY", proxy.url()}}, "http://127.0.0.1:9", "via proxy"},
        {{{"http_proxy", proxy.url()}}, "http://127.0.0.1:9", "via proxy"},
        {{{"ALL_PROXY", proxy.url()}}, "http://127.0.0.1:9", "via proxy"},
        {{{"HTTPS_PROXY", proxy.url()}}, direct.url(), "direct"},
        {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, direct.url(), "direct"},
        {{{"all_proxy", proxy.url()}, {"no_proxy", "localhost,127.0.0.1"}}, direct.url(), "direct"},
    };
    for (const auto& c : cases) {
        HttpConfig config;
        config.env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        TestAgent t(config);
        auto got = http_get(c.source, "x", *t.agent);
        EXPECT_EQ(got ? got->value_or("absent") : got.error().message(), c.expected) << c.env.begin()->first;
    }
}

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testing::make_test_certificates(certs.path()));
        const std::string crt = (certs.path() / "server.crt").string();
        const std::string key = (certs.path() / "server.key").string();
        server = std::make_unique<TestServer>(std::make_unique<httplib::SSLServer>(crt.c_str(), key.c_str()));
    }
    std::string pem(const char* name) const { return read_text(certs.path() / name); }

    TempDir certs;
    std::unique_ptr<TestServer> server;
};

TEST_F(HttpsTest, OnlyTheGivenRootsAreTrusted)
{
    serve_documents(*server, {{"/x", "secret"}});
    server->start("https");
    HttpConfig trusted;
    trusted.root_certificates = pem("ca.crt");
    EXPECT_EQ(http_get(server->url(), "x", *TestAgent(trusted).agent).value().value(), "secret");

    HttpConfig other;
    other.root_certificates = pem("other_ca.crt");
    // The system's own store must not count, even where it would vouch for the server.
    ::setenv("SSL_CERT_FILE", (certs.path() / "ca.crt").c_str(), 1);
    for (const HttpConfig& config : {other, HttpConfig{}}) {
        auto got = http_get(server->url(), "x", *TestAgent(config).agent);
        EXPECT_THAT(error_of(got), ::testing::StartsWith("downloading " + server->url() + "/x: "));
        EXPECT_THAT(error_of(got), ::testing::HasSubstr("certificate"));
    }
    ::unsetenv("SSL_CERT_FILE");
}

TEST_F(HttpsTest, RedirectsNeverLeaveHttps)
{
    TestServer plain;
    serve_documents(plain, {{"/x", "plain"}});
    plain.start();
    TestServer hop;
    hop.http().Get("/r", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url() + "/x"); });
    hop.start();
    server->http().Get("/r", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url() + "/x"); });
    server->start("https");
    HttpConfig config;
    config.root_certificates = pem("ca.crt");
    TestAgent t(config);

    EXPECT_EQ(http_get(hop.url(), "r", *t.agent).value().value(), "plain");
    ASSERT_EQ(plain.seen().size(), 1u);
    EXPECT_EQ(error_of(http_get(server->url(), "r", *t.agent)),
              "downloading " + server->url() + "/r: Protocol \"http\" not supported or disabled in libcurl");
    EXPECT_EQ(plain.seen().size(), 1u);
}

} // namespace
} // namespace velko::install
