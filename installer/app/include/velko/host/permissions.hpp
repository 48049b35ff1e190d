#pragma once
// Which commands a page may send: the program's own commands from its own pages, and a fixed list
// of framework commands ("plugin:<plugin>|<command>") from the window "main" only.

#include <span>
#include <string>
#include <string_view>

namespace velko::host {

struct Caller {
    std::string_view window_label;  // "main"
    std::string_view webview_label; // "main"
    bool local = false;             // the page was loaded from the embedded front end
};

struct CallRoute {
    enum class Kind { own, plugin, refused };
    Kind kind = Kind::refused;
    std::string plugin;  // plugin commands: "dialog", "opener", ...
    std::string command; // plugin commands: "open", "open_url", ...
    std::string error;   // refused: "Command {} not allowed by ACL"
};

// The check of one call, by the name exactly as sent.
CallRoute route_call(std::string_view name, const Caller& caller);

// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view name);

// The 95 framework commands the window "main" may send, ordered.
std::span<const std::string_view> granted_commands();

// The opener's address scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_allows(std::string_view url);
// "Not allowed to open url {}{}", the second part " with {}" when a program was named.
std::string opener_refusal(std::string_view url, std::string_view with);

// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace velko::host
