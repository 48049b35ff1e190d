/*
 * Tests how `route_call` sorts a command name and its `Caller` into plugin, own or refused, the
 * latter with an ACL sentence. It also checks the granted list from `granted_commands`, the URL
 * scope of `opener_allows` with its refusal text, and `glob_match`.
 */
#include "velko/host/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace velko::host {
namespace {

constexpr Caller MAIN{"main", "main", true};

// Only listed plugin commands pass. A name without "|", a bare "plugin:" and a differently cased
// plugin are refused. A passing name is split at "|" into plugin and command.
TEST(Permissions, FrameworkCommandsFromTheMainWindow)
{
    struct Case {
        std::string_view name;
        bool passes;
    } cases[] = {
        {"plugin:window|show", false},          {"plugin:window|set_focus", false},
        {"plugin:window|start_dragging", false}, {"plugin:window|set_size", false},
        {"plugin:window|is_visible", true},     {"plugin:window|title", true},
        {"plugin:dialog|open", true},           {"plugin:dialog|message", false},
        {"plugin:dialog|save", false},          {"plugin:log|log", false},
        {"plugin:updater|check", false},        {"plugin:updater|download", false},
        {"plugin:updater|install", false},      {"plugin:updater|download_and_install", false},
        {"plugin:opener|open_url", true},       {"plugin:opener|open_path", false},
        {"plugin:opener|reveal_item_in_dir", true}, {"plugin:dialog", false},
        {"plugin:", false},                     {"plugin:Dialog|open", false},
    };
    for (const Case& c : cases) {
        const CallRoute route = route_call(c.name, MAIN);
        if (c.passes) {
            EXPECT_EQ(route.kind, CallRoute::Kind::plugin) << c.name;
        } else {
            EXPECT_EQ(route.kind, CallRoute::Kind::refused) << c.name;
            EXPECT_EQ(route.error, "Command " + std::string(c.name) + " not allowed by ACL");
        }
    }
    const CallRoute open = route_call("plugin:dialog|open", MAIN);
    EXPECT_EQ(open.plugin, "dialog");
    EXPECT_EQ(open.command, "open");
}

// Names without the "plugin:" prefix route as own whether or not such a command exists. Another
// window may call its own commands but not dialog open. A caller whose third field is false, like
// `remote`, is refused everything.
TEST(Permissions, OwnCommandsOnlyFromOwnPages)
{
    EXPECT_EQ(route_call("install_addon", MAIN).kind, CallRoute::Kind::own);
    EXPECT_EQ(route_call("no_such_command", MAIN).kind, CallRoute::Kind::own); // the dispatcher refuses it
    const Caller other_window{"settings", "settings", true};
    EXPECT_EQ(route_call("overview", other_window).kind, CallRoute::Kind::own);
    EXPECT_EQ(route_call("plugin:dialog|open", other_window).kind, CallRoute::Kind::refused);

    const Caller remote{"main", "main", false};
    for (std::string_view name : {"install_addon", "show_window", "plugin:dialog|open", "plugin:window|title"}) {
        const CallRoute route = route_call(name, remote);
        EXPECT_EQ(route.kind, CallRoute::Kind::refused) << name;
        EXPECT_EQ(route.error, "Command " + std::string(name) + " not allowed by ACL");
    }
}

// Expects 95 names, sorted with no duplicates, each routed as a plugin command for the main
// window. The per-plugin counts add up to 95.
TEST(Permissions, GrantedListIsTheResolvedDefaultSets)
{
    const auto granted = granted_commands();
    EXPECT_EQ(granted.size(), 95u);
    EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
    EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
    std::map<std::string_view, int> per_plugin;
    for (std::string_view name : granted) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // "plugin:" is 7 characters long, so for "plugin:menu|x" find gives 11 and the substring
        // is "menu".
        per_plugin[name.substr(7, name.find('|') - 7)]++;
        EXPECT_EQ(route_call(name, MAIN).kind, CallRoute::Kind::plugin) << name;
    }
    const std::map<std::string_view, int> expected{{"app", 8},   {"dialog", 1},    {"event", 4},   {"image", 5},
                                                   {"menu", 22}, {"opener", 2},    {"path", 8},    {"resources", 1},
                                                   {"tray", 12}, {"webview", 4},   {"window", 28}};
    EXPECT_EQ(per_plugin, expected);
}

// https, http, mailto and tel pass. Uppercase schemes, a leading space, "https:/x" and empty input
// fail. The refusal adds " with <program>" only when a program is named.
TEST(Permissions, OpenerScope)
{
    for (std::string_view url : {"https://example.net/faq", "http://127.0.0.1:8080/", "mailto:help@example.net", "tel:+4712345678"})
        EXPECT_TRUE(opener_allows(url)) << url;
    for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.net", "ftp://x", "", "https:/x", " https://x"})
        EXPECT_FALSE(opener_allows(url)) << url;
    EXPECT_EQ(opener_refusal("file:///tmp", ""), "Not allowed to open url file:///tmp");
    EXPECT_EQ(opener_refusal("file:///tmp", "xdg-open"), "Not allowed to open url file:///tmp with xdg-open");
}

// "*" matches any run of characters, including an empty one, and the whole text must match, so an
// empty pattern matches only empty text.
TEST(Permissions, GlobMatch)
{
    struct Case {
        std::string_view pattern, text;
        bool match;
    } cases[] = {
        {"main", "main", true}, {"main", "mainx", false}, {"*", "", true},          {"a*c", "abbbc", true},
        {"a*c", "abcb", false}, {"*b*", "abc", true},     {"a**", "a", true},        {"https://*", "https://", true},
        {"*a*a", "aaab", false}, {"", "", true},          {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

} // namespace
} // namespace velko::host
