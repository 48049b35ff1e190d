/*
 * Runs fetch_release_cached against a local test server serving a published content folder. The
 * cache's clock is the fixture's `now`, so entries expire only when a test adds time. Cache hits
 * are told from misses by counting the server's requests per path. The channel pointer and the
 * release it names are cached apart: a pointer is asked for again once 60 s have passed or fresh
 * is set, a release is not, and a folder source skips the cache.
 */
#include "velko/app/release_cache.hpp"

#include "content_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::app {
namespace {

using namespace std::chrono_literals;
using install::testing::TestServer;
using testing::Publisher;

constexpr std::string_view kAddon = "velko-traffic-base";

class ReleaseCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        publisher.publish(publisher.release(std::string(kAddon), "1.0.0", {}), "stable");
        testing::serve_folder(server, publisher.root());
        server.start();
    }

    Result<SharedRelease> fetch(bool fresh = false, std::string_view channel = "stable")
    {
        return fetch_release_cached(caches, server.url(), kAddon, channel, fresh, agent);
    }

    size_t requests_for(std::string_view path)
    {
        size_t n = 0;
        for (const auto& r : server.seen()) n += r.path == path;
        return n;
    }

    velko::testing::TempFolder tmp{"velko-cache"};
    Publisher publisher{tmp.path() / "content"};
    TestServer server;
    install::HttpAgent agent;
    std::chrono::steady_clock::time_point now{};
    OverviewCaches caches{[this] { return now; }};
};

constexpr std::string_view kPointer = "/channels/velko-traffic-base/stable.json";
constexpr std::string_view kRelease = "/releases/velko-traffic-base/1.0.0.json";

TEST_F(ReleaseCache, PointerLivesFiftyNineWholeSecondsAndTheReleaseForever)
{
    struct Step {
        std::chrono::milliseconds advance;
        bool fresh;
        size_t pointers, releases;
    };
    // Advances and counts both accumulate. After 59,999 ms the pointer is still cached, one more
    // ms makes 60 s and a second pointer request, and the fresh fetch makes a third. Ten seconds
    // later the pointer from that fresh fetch still serves. The release stays at one request
    // throughout.
    const Step steps[] = {
        {0ms, false, 1, 1},     // first fetch: both
        {59'999ms, false, 1, 1}, // 59 whole seconds: cached
        {1ms, false, 2, 1},     // 60 seconds: pointer again, release still cached
        {0ms, true, 3, 1},      // fresh: pointer again, release still cached
        {10s, false, 3, 1},
    };
    for (const Step& s : steps) {
        now += s.advance;
        auto got = fetch(s.fresh);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_TRUE(*got);
        EXPECT_EQ((*got)->version, "1.0.0");
        EXPECT_EQ(requests_for(kPointer), s.pointers);
        EXPECT_EQ(requests_for(kRelease), s.releases);
    }
}

TEST_F(ReleaseCache, MissingPointerIsRememberedAsNoRelease)
{
    constexpr std::string_view missing = "/channels/velko-traffic-base/beta.json";
    for (int i = 0; i < 2; ++i) {
        auto got = fetch(false, "beta");
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
    }
    // A missing pointer is a success with no release, and that answer is cached like a found one;
    // only fresh asks again.
    EXPECT_EQ(requests_for(missing), 1u);
    ASSERT_TRUE(fetch(true, "beta"));
    EXPECT_EQ(requests_for(missing), 2u);
}

TEST_F(ReleaseCache, FailedFetchLeavesTheStaleEntryWhichThenExpires)
{
    ASSERT_TRUE(fetch());
    // The pointer now names a release nobody published: the cached path still serves for a minute.
    publisher.point(std::string(kAddon), "stable", "releases/velko-traffic-base/gone.json");
    now += 30s;
    EXPECT_TRUE(fetch());
    // At 60 s the pointer is fetched again and names the unpublished release, so the whole fetch
    // fails with a message naming the channel and the path.
    now += 30s;
    auto got = fetch();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "the stable channel points at releases/velko-traffic-base/gone.json, which is missing");
    // An unreachable server: the error comes back, and the entry stored by the last fetch stays.
    server.http().stop();
    now += 61s;
    EXPECT_FALSE(fetch());
    // The pointer entry is keyed by source, addon and channel joined with |. It still holds the
    // path stored by the 60 s fetch, although that fetch and the later one both failed.
    const auto entry = caches.pointer(server.url() + "|velko-traffic-base|stable");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->release, "releases/velko-traffic-base/gone.json");
}

// With a folder path as the source instead of a URL, the republished 2.0.0 shows up without fresh
// and without any time passing.
TEST_F(ReleaseCache, FolderSourceIsReadAfreshEveryTime)
{
    const std::string source = publisher.source();
    auto first = fetch_release_cached(caches, source, kAddon, "stable", false, agent);
    ASSERT_TRUE(first && *first);
    publisher.publish(publisher.release(std::string(kAddon), "2.0.0", {}), "stable");
    auto second = fetch_release_cached(caches, source, kAddon, "stable", false, agent);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->version, "2.0.0");
    auto none = fetch_release_cached(caches, source, kAddon, "beta", false, agent);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

} // namespace
} // namespace velko::app
