#include "velko/host/bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velko::host {
namespace {

TEST(Bridge, ParseCall)
{
    struct Case {
        std::string_view message;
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
    };
    for (const Case& c : cases) {
        const auto call = parse_call(c.message);
        if (c.error.empty()) {
            ASSERT_TRUE(call) << c.message;
            EXPECT_EQ(call->cmd, c.cmd);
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
    EXPECT_TRUE(reply_value(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(reply_value(std::string(129, '[') + std::string(129, ']')));
    EXPECT_TRUE(reply_value("\"[[[[\\\"" + std::string(200, '[') + "\""));

    const std::string text = "Another \"install\"\nor </script> change";
    const auto answer = nlohmann::json::parse(reply_error(text));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], text);
    EXPECT_TRUE(nlohmann::json::accept(reply_error("bad \xFF byte")));
}

TEST(Bridge, DeliveriesCarryOnlyJson)
{
    EXPECT_EQ(deliver_script(3, 0, R"({"stage":"downloading", "doneUnits":0})"),
              "window.__VELKO__ && typeof window.__VELKO__.deliver === 'function' && "
              R"(window.__VELKO__.deliver(3, 0, {"doneUnits":0,"stage":"downloading"});)");
    EXPECT_FALSE(deliver_script(3, 1, "1); fetch('https://x'); (2"));
    EXPECT_FALSE(deliver_script(3, 1, "undefined"));
    EXPECT_EQ(end_script(3, 2),
              "window.__VELKO__ && typeof window.__VELKO__.deliver === 'function' && window.__VELKO__.deliver(3, 2, null, true);");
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
    for (const Case& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

TEST(Bridge, FrameworkCommandArguments)
{
    const auto dialog = parse_folder_dialog(R"({"options":{"directory":true,"title":"Choose","defaultPath":"/data"}})");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title, "Choose");
    EXPECT_EQ(dialog->default_path, "/data");
    const auto no_start = parse_folder_dialog(R"({"options":{"directory":true,"title":"Choose"}})");
    ASSERT_TRUE(no_start);
    EXPECT_EQ(no_start->default_path, "");
    EXPECT_EQ(parse_folder_dialog("{}").error().message(),
              "invalid args `options` for command plugin:dialog|open: expected an object");
    EXPECT_EQ(parse_folder_dialog(R"({"options":{"title":3}})").error().message(),
              "invalid args `title` for command plugin:dialog|open: expected a string");

    const auto url = parse_open_url(R"({"url":"https://example.net","with":null})");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url, "https://example.net");
    EXPECT_EQ(url->with, "");
    EXPECT_EQ(parse_open_url(R"({"url":1})").error().message(),
              "invalid args `url` for command plugin:opener|open_url: expected a string");
}

} // namespace
} // namespace velko::host
