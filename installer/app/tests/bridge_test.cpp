/*
 * Tests the bridge's text handling end to end: parsing of calls and their errors, the 128-level
 * nesting limit, replies and deliveries rebuilt as compact JSON, clipping of logged text, origin
 * matching, and parsing of the arguments of the two framework commands. Real back-end records
 * check that their key order reaches the page unchanged.
 */
#include "velko/host/bridge.hpp"
#include "velko/host/config.hpp"
#include "velko/app/channel_progress.hpp"
#include "velko/app/overview.hpp"
#include "velko/update/app_update.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velko::host {
namespace {

// Each case either succeeds with a command and arguments or fails with its exact message.
TEST(Bridge, ParseCall)
{
    struct Case {
        std::string message;
        std::string_view cmd, args, error;
    } cases[] = {
        {R"({"cmd":"overview","args":{"sim":"msfs2024","fresh":false}})", "overview", R"({"fresh":false,"sim":"msfs2024"})", ""},
        {R"({"cmd":"show_window","args":null})", "show_window", "{}", ""},
        {R"({"cmd":"get_settings"})", "get_settings", "{}", ""},
        {R"({"cmd":"x","args":[1]})", "", "", "invalid args for command x: expected an object"},
        {R"({"args":{}})", "", "", "invalid bridge message: `cmd` must be a string"},
        {R"({"cmd":7})", "", "", "invalid bridge message: `cmd` must be a string"},
        {R"([])", "", "", "invalid bridge message: expected an object"},
        {R"({"cmd":"a"} x)", "", "", "invalid bridge message: expected an object"},
        {R"({"cmd":"x","args":)" + std::string(200, '[') + std::string(200, ']') + "}", "", "",
         "invalid bridge message: nested too deeply (more than 128 levels)"},
        {std::string(50'000, '[') + std::string(50'000, ']'), "", "",
         "invalid bridge message: nested too deeply (more than 128 levels)"},
    };
    // Cases with an empty error text expect success.
    for (const Case& c : cases) {
        const auto call = parse_call(c.message);
        if (c.error.empty()) {
            ASSERT_TRUE(call) << c.message;
            EXPECT_EQ(call->cmd, c.cmd);
            // The comparison goes through parsed values because args_json comes back with its keys
            // sorted.
            EXPECT_EQ(nlohmann::json::parse(call->args_json), nlohmann::json::parse(c.args));
        } else {
            ASSERT_FALSE(call) << c.message;
            EXPECT_EQ(call.error().message(), c.error);
        }
    }
}

TEST(Bridge, AnswersAreOneJsonObject)
{
    EXPECT_EQ(reply_value("null"), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_value(R"( {"a": [1, "b"]} )"), R"({"ok":true,"value":{"a":[1,"b"]}})");
    EXPECT_FALSE(reply_value("{"));
    EXPECT_FALSE(reply_value("1 2"));
    EXPECT_FALSE(reply_value(""));
    // Exactly 128 levels pass and 129 fail, marking the edge of the limit.
    EXPECT_TRUE(reply_value(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(reply_value(std::string(129, '[') + std::string(129, ']')));
    // Brackets and an escaped quote inside a string do not count toward nesting.
    EXPECT_TRUE(reply_value("\"[[[[\\\"" + std::string(200, '[') + "\""));

    const std::string text = "Another \"install\"\nor </script> change";
    const auto answer = nlohmann::json::parse(reply_error(text));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], text);
    // An invalid byte still yields JSON that parses.
    EXPECT_TRUE(nlohmann::json::accept(reply_error("bad \xFF byte")));
}

TEST(Bridge, DeliveriesCarryOnlyJson)
{
    // The delivered value is re-written compactly, so the space after the comma disappears.
    EXPECT_EQ(deliver_script(3, 0, R"({"stage":"downloading", "doneUnits":0})"),
              "window.__VELKO__ && typeof window.__VELKO__.deliver === 'function' && "
              R"(window.__VELKO__.deliver(3, 0, {"stage":"downloading","doneUnits":0});)");
    // Text that would end the call and run more script is refused outright.
    EXPECT_FALSE(deliver_script(3, 1, "1); fetch('https://x'); (2"));
    EXPECT_FALSE(deliver_script(3, 1, "undefined"));
    EXPECT_EQ(end_script(3, 2),
              "window.__VELKO__ && typeof window.__VELKO__.deliver === 'function' && window.__VELKO__.deliver(3, 2, null, true);");
}

// The page reads the records' keys in the order the back end writes them.
TEST(Bridge, RealAnswersPassThroughUnchanged)
{
    app::Overview overview;
    overview.sims = {app::SimEntry{app::Sim::msfs2024, {}, true}, app::SimEntry{app::Sim::msfs2020, {}, false}};
    app::AddonOverview addon;
    addon.id = "velko-traffic-base";
    addon.name = "Base Models";
    addon.latestVersion = "1.0.0";
    overview.addons = {addon};
    overview.source = "https://content.example.test";
    overview.preflight = {123456789, false};
    overview.appVersion = "1.0.1";
    const auto overview_json = app::serialize_overview(overview);
    ASSERT_TRUE(overview_json);

    update::AppUpdateCheck check{"beta", false, update::AppUpdateInfo{"1.2.0", "1.0.1", "Fixes", false}};
    const std::string progress = app::progress_json({5, 10, 1, 2, install::ProgressStage::downloading});
    // Each record must come out byte for byte, so any reordering of keys fails here.
    for (const std::string& value : {*overview_json, update::app_update_check_json(check), progress}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(reply_value(value), R"({"ok":true,"value":)" + value + "}");
        const auto script = deliver_script(4, 0, value);
        ASSERT_TRUE(script);
        EXPECT_TRUE(script->ends_with("deliver(4, 0, " + value + ");"));
    }
}

TEST(Bridge, LoggedTextsAreClipped)
{
    // 8 << 20 is 8388608 bytes, the count the clipped text reports.
    const std::string eight_mib(8u << 20, 'x');
    // 299 bytes of 'a' plus two 2-byte characters makes 303 bytes, with the limit falling inside
    // the first accented character.
    const std::string accents = std::string(299, 'a') + "\xC3\xA9\xC3\xA9";
    struct Case {
        std::string text, logged;
    } cases[] = {
        {"overview", "overview"},
        {std::string(300, 'y'), std::string(300, 'y')},
        {eight_mib, std::string(300, 'x') + "... (8388608 bytes in all)"},
        // Cut before a character that would not fit whole.
        {accents, std::string(299, 'a') + "... (303 bytes in all)"},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_for_log(c.text), c.logged);
}

TEST(Bridge, OwnOrigin)
{
    struct Case {
        std::string_view uri;
        bool own;
    } cases[] = {
        {"velko://localhost/index.html", true}, {"velko://localhost", true},          {"velko://localhost/", true},
        {"velko://localhost?x", true},          {"velko://localhost.evil.net/", false}, {"velko://localhost:8080/", false},
        {"velko://localhostx/", false},         {"http://localhost/", false},          {"about:blank", false},
        {"", false},                            {"VELKO://localhost/", false},
    };
    // Scheme and host are matched exactly, case included, and only '/', '?', '#' or the end may
    // follow.
    for (const Case& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

TEST(Bridge, FrameworkCommandArguments)
{
    const auto dialog = parse_folder_dialog(R"({"options":{"directory":true,"title":"Choose","defaultPath":"/data"}})");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title, "Choose");
    EXPECT_EQ(dialog->default_path, "/data");
    // A missing defaultPath reads as an empty string.
    const auto no_start = parse_folder_dialog(R"({"options":{"directory":true,"title":"Choose"}})");
    ASSERT_TRUE(no_start);
    EXPECT_EQ(no_start->default_path, "");
    EXPECT_EQ(parse_folder_dialog("{}").error().message(),
              "invalid args `options` for command plugin:dialog|open: expected an object");
    EXPECT_EQ(parse_folder_dialog(R"({"options":{"title":3}})").error().message(),
              "invalid args `title` for command plugin:dialog|open: expected a string");

    // A null "with" is treated like a missing one.
    const auto url = parse_open_url(R"({"url":"https://example.net","with":null})");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url, "https://example.net");
    EXPECT_EQ(url->with, "");
    EXPECT_EQ(parse_open_url(R"({"url":1})").error().message(),
              "invalid args `url` for command plugin:opener|open_url: expected a string");
}

} // namespace
} // namespace velko::host
