/*
 * Tests the app update check against a local UpdateServer. run_update_check fetches a channel's
 * file, app_update_check_json renders the answer, and an acceptable offer is stored in a
 * PendingUpdate for a later install. CheckTest wires an AppUpdateEnv to the server, its agent and
 * a log capture before each test. check() first seeds the pending slot with an older offer, so a
 * test can tell a slot the check cleared from one it never touched. The last test calls
 * check_for_update directly over a list of endpoints.
 */
#include "velko/update/app_update.hpp"

#include "update_fixture.hpp"
#include "velko/install/source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::update {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;
using testing::Reply;
using testing::UpdateServer;

// Builds a channel file with the given version text, a fixed pub_date and one entry under the
// nsis-specific key. rest is spliced in before the closing brace, so it must begin with a comma;
// for example, rest = ,"notes":"x" adds notes.
std::string document(const std::string& version, const std::string& rest = "")
{
    return R"({"version":")" + version + R"(","pub_date":"2026-12-01T10:00:00Z","platforms":{"windows-x86_64-nsis":)"
           R"({"url":"https://h/velko-1.0.2-setup.exe","signature":"c2ln"}})" + rest + "}";
}

class CheckTest : public ::testing::Test {
protected:
    // The server must report ready before start. The agent is owned by the fixture because
    // env.agent holds only its raw pointer. The channel arguments in program_args let tests check
    // that the arguments reach the stored offer unchanged.
    void SetUp() override
    {
        ASSERT_TRUE(server.ready());
        server.start();
        agent = server.agent();
        env.agent = agent.get();
        env.source = server.url();
        env.current_version = "1.0.1";
        env.program_args = {"/opt/velko/velko-installer", "--app-channel", "beta"};
        env.log = log.sink();
        env.check_timeout = std::chrono::seconds(5);
    }

    // The answer's JSON; the pending slot starts with an older offer so that clearing shows.
    std::string check(const std::string& channel, const ChannelFileProbe& probe = {})
    {
        OfferedUpdate stale;
        stale.version = "0.9.0";
        pending.store(stale);
        // An empty probe falls back to channel_file_probe built from env, so most cases use the
        // real existence check against the server.
        return app_update_check_json(run_update_check(channel, pending, env, probe ? probe : channel_file_probe(env)));
    }
    // channel_file_path yields a relative path (the probe case below matches
    // "installer/channels/beta.json"), so the server route gets a leading slash.
    std::string channel_path(const std::string& channel) { return "/" + channel_file_path(channel); }

    UpdateServer server;
    std::unique_ptr<install::HttpAgent> agent;
    AppUpdateEnv env;
    LogCapture log;
    PendingUpdate pending;
};

// The version "v1.0.2" is offered as 1.0.2, with notes keeping their surrounding newlines. The
// stored offer takes url and signature from the nsis entry, a 600-second download timeout, the
// program arguments and the build's public key. Exactly one request is made, and it asks for JSON.
TEST_F(CheckTest, AnOfferIsAnsweredLoggedAndKept)
{
    server.set(channel_path("stable"), {200, document("v1.0.2", R"(,"notes":"\nFaster installs\n")")});
    EXPECT_EQ(check("stable"), R"({"channel":"stable","channelMissing":false,"update":{"version":"1.0.2",)"
                               R"("currentVersion":"1.0.1","notes":"\nFaster installs\n","downgrade":false}})");
    EXPECT_THAT(log.lines,
                ElementsAre("info velko_installer::app_update: App update 1.0.2 is available on the stable channel (installed 1.0.1)"));
    const auto offer = pending.clone();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->download_url, "https://h/velko-1.0.2-setup.exe");
    EXPECT_EQ(offer->signature, "c2ln");
    EXPECT_EQ(offer->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(offer->timeout, std::chrono::seconds(600));
    EXPECT_EQ(offer->program_args, env.program_args);
    EXPECT_EQ(offer->settings.public_key, build_update_settings().public_key);
    const auto seen = server.server().seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].accept, "application/json");

    // A pre-release on "stable" is brought back to the stable release.
    env.current_version = "1.1.0-beta.2";
    log.lines.clear();
    server.set(channel_path("stable"), {200, document("1.0.1", R"(,"notes":" \u3000\n")")});
    EXPECT_EQ(check("stable"), R"({"channel":"stable","channelMissing":false,"update":{"version":"1.0.1",)"
                               R"("currentVersion":"1.1.0-beta.2","notes":null,"downgrade":true}})");
    EXPECT_THAT(log.lines, ElementsAre("info velko_installer::app_update: App downgrade 1.0.1 is available on the "
                                       "stable channel (installed 1.1.0-beta.2)"));
}

TEST_F(CheckTest, GoesPastTheProxyAndIgnoresTheTopLevelPairBesidePlatforms)
{
    // Whatever goes through this proxy fails: it opens no tunnels.
    testing::TestServer proxy;
    proxy.start();
    agent = server.agent(proxy.url());
    env.agent = agent.get();
    // The null url and integer signature would fail on their own. With platforms present they are
    // ignored, and the offer takes the nsis entry. The proxy seeing no request shows the channel
    // file was fetched directly.
    server.set(channel_path("stable"), {200, document("1.0.2", R"(,"url":null,"signature":5)")});
    EXPECT_THAT(check("stable"), ::testing::HasSubstr(R"("update":{"version":"1.0.2")"));
    ASSERT_TRUE(pending.clone());
    EXPECT_EQ(pending.clone()->download_url, "https://h/velko-1.0.2-setup.exe");
    EXPECT_TRUE(proxy.seen().empty());

    // The same agent still takes the proxy for everything else.
    EXPECT_FALSE(install::source_has_file(server.url(), channel_file_path("stable"), *agent));
    // The same agent's other requests go through the proxy, so the bypass applies only to the
    // update fetch.
    EXPECT_FALSE(proxy.seen().empty());
}

TEST_F(CheckTest, AnswersWithoutAnOffer)
{
    const std::string none_stable = R"({"channel":"stable","channelMissing":false,"update":null})";
    const std::string none_beta = R"({"channel":"beta","channelMissing":false,"update":null})";
    const std::string missing_beta = R"({"channel":"beta","channelMissing":true,"update":null})";
    const std::string not_success = "error velko_update: update endpoint did not respond with a successful status code";
    const std::string failed = "error velko_installer::app_update: App update check on the stable channel failed: ";
    struct Case {
        std::string name;
        std::string channel;
        Reply reply;
        std::string answer;
        std::vector<std::string> lines;
        ChannelFileProbe probe = {};
    };
    // A 204 means no update whatever its body. A 404 on stable logs a failure, while on beta it
    // only sets channelMissing. A 503 on beta is not read as missing, whether the following probe
    // also fails or reports the file present. The beta failures log just the transport line. An
    // older version with no entry for this build answers quietly, while a newer one without an
    // entry is a failure.
    const Case cases[] = {
        {"not newer", "stable", {200, document("1.0.1")}, none_stable, {}},
        {"older, without an entry for this build", "stable",
         {200, R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})"}, none_stable, {}},
        {"no content", "stable", {204, "not even JSON"}, none_stable, {}},
        {"no file on stable", "stable", {404, ""}, none_stable,
         {not_success, failed + "Could not fetch a valid release JSON from the remote"}},
        {"no file on beta", "beta", {404, ""}, missing_beta, {not_success}},
        {"beta fails twice", "beta", {503, ""}, none_beta, {not_success}},
        {"beta fails, the file is there", "beta", {503, ""}, none_beta, {not_success},
         [](const std::string& path) -> Result<bool> { return path == "installer/channels/beta.json"; }},
        {"not JSON", "stable", {200, "<html>"}, none_stable,
         {failed + "error decoding response body: the answer is not JSON"}},
        {"no version", "stable", {200, R"({"url":"https://h/a","signature":"s"})"}, none_stable,
         {"error velko_update: failed to deserialize update response: missing field `version` at line 1 column 37",
          failed + "missing field `version` at line 1 column 37"}},
        {"no entry for this build", "stable",
         {200, R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})"},
         none_stable,
         {failed + "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
                   "response `platforms` object"}},
    };
    // Every case must leave the slot empty, so a check that ends without an offer clears the stale
    // one check() stored.
    for (const Case& c : cases) {
        log.lines.clear();
        server.set(channel_path(c.channel), c.reply);
        EXPECT_EQ(check(c.channel, c.probe), c.answer) << c.name;
        EXPECT_EQ(log.lines, c.lines) << c.name;
        EXPECT_FALSE(pending.clone()) << c.name;
    }
}

TEST_F(CheckTest, FailuresBeforeAndDuringTheRequest)
{
    // This reply is set to stall, so it outlasts the 300 ms check_timeout. The timeout is logged
    // once by the library and once by the app layer.
    server.set(channel_path("stable"), {200, "", false, true});
    env.check_timeout = std::chrono::milliseconds(300);
    check("stable");
    EXPECT_THAT(log.lines, ElementsAre("error velko_update: failed to check for updates: timeout: request",
                                       "error velko_installer::app_update: App update check on the stable channel "
                                       "failed: timeout: request"));

    // The second request on another channel is held to the same limit: a server that would say
    // "missing" only much later is not waited for.
    server.set(channel_path("beta"), std::vector<Reply>{{503, ""}, {404, "", false, true}});
    log.lines.clear();
    EXPECT_EQ(check("beta"), R"({"channel":"beta","channelMissing":false,"update":null})");
    EXPECT_THAT(log.lines, ElementsAre("error velko_update: update endpoint did not respond with a successful status code"));
    // Three requests so far: the stalled stable one, then the 503 on beta and the probe whose late
    // 404 was not waited for.
    EXPECT_EQ(server.server().seen().size(), 3u);

    // The remaining failures happen before any request: a non-https source, a malformed IPv6 host
    // and an installed version lacking its patch number. The unchanged request count shows the
    // server was never contacted.
    const size_t requests = server.server().seen().size();
    const std::pair<std::string, std::string> before[] = {
        {"http://127.0.0.1:9", "The configured updater endpoint must use a secure protocol like `https`."},
        {"https://[::1", "invalid address: Bad IPv6 address"},
    };
    for (const auto& [source, text] : before) {
        log.lines.clear();
        env.source = source;
        check("stable");
        EXPECT_THAT(log.lines, ElementsAre("error velko_installer::app_update: App update check on the stable channel "
                                           "failed: " + text));
    }
    env.source = server.url();
    env.current_version = "1.0";
    log.lines.clear();
    check("stable");
    EXPECT_THAT(log.lines, ElementsAre("error velko_installer::app_update: App update check on the stable channel "
                                       "failed: unexpected end of input while parsing patch version number"));
    EXPECT_EQ(server.server().seen().size(), requests);
}

// check_for_update tries endpoints in order. The absent file and the document whose version "x"
// fails to parse are each logged and skipped, and the first good document is offered. When every
// endpoint fails, the error kind is DocumentInvalid from the bad document, not the missing file
// tried after it. With no endpoints the call fails at once with its own text.
TEST(CheckQuery, LaterEndpointsAndRememberedErrors)
{
    UpdateServer server;
    ASSERT_TRUE(server.ready());
    server.set("/bad.json", {200, R"({"version":"x"})"});
    server.set("/good.json", {200, document("1.0.2")});
    server.start();
    auto agent = server.agent();
    LogCapture log;
    UpdateQuery query;
    query.current_version = "1.0.1";
    query.endpoints = {server.url() + "/absent.json", server.url() + "/bad.json", server.url() + "/good.json"};
    auto offered = check_for_update(query, *agent, log.sink());
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->version, "1.0.2");
    // Two lines, one for each endpoint that failed before the good one.
    EXPECT_EQ(log.lines.size(), 2u);

    query.endpoints = {server.url() + "/bad.json", server.url() + "/absent.json"};
    auto failed = check_for_update(query, *agent, log.sink());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, UpdateErrorKind::DocumentInvalid);

    query.endpoints = {};
    EXPECT_EQ(check_for_update(query, *agent, log.sink()).error().text, "Updater does not have any endpoints set.");
}

} // namespace
} // namespace velko::update
