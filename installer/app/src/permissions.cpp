/*
 * Decides which commands a page may call. route_call routes names without "plugin:" as the
 * program's own commands for local pages, and routes plugin names only when they are in the sorted
 * GRANTED list, the page is local and the window label matches "main", splitting them into plugin
 * and command. Refusals share one message format. The opener checks its addresses against a scope
 * of four glob patterns with glob_match.
 */
#include "velko/host/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velko::host {
namespace {

// The default sets of the nine built-in parts, the folder dialog's open and the opener's default
// set, resolved once by hand: each name is granted to the window "main", local pages only, with no
// scope of its own. Ordered, so a lookup is a binary search.
constexpr std::array<std::string_view, 95> GRANTED{
    "plugin:app|bundle_type",
    "plugin:app|framework_version", // the query of this host's own version
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// A pattern with no '*', so glob_match passes only the exact label "main".
constexpr std::string_view GRANTED_WINDOW = "main";
constexpr std::array<std::string_view, 4> OPENER_SCOPE{"mailto:*", "tel:*", "http://*", "https://*"};

} // namespace

std::span<const std::string_view> granted_commands() { return GRANTED; }

bool glob_match(std::string_view pattern, std::string_view text)
{
    // Greedy matching with one backtrack point: enough for '*' as the only wildcard.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Pattern "*b" against "ab": the star is recorded at t=0, 'a' fails against 'b', so t
            // moves to 1, 'b' matches and the whole pattern is used.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Matching is case-sensitive: "MAILTO:x" fails "mailto:*".
    return p == pattern.size();
}

std::string acl_refusal(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

CallRoute route_call(std::string_view name, const Caller& caller)
{
    constexpr std::string_view prefix = "plugin:";
    const auto refused = [&] { return CallRoute{CallRoute::Kind::refused, {}, {}, acl_refusal(name)}; };
    if (!name.starts_with(prefix)) {
        // The program's own commands need no grant from its own pages; no other page gets them.
        if (caller.local) return CallRoute{CallRoute::Kind::own, {}, {}, {}};
        return refused();
    }
    const bool listed = std::binary_search(GRANTED.begin(), GRANTED.end(), name);
    // Every check must pass; an unlisted name, a non-local page or another window each gives the
    // same refusal.
    if (!listed || !caller.local || !glob_match(GRANTED_WINDOW, caller.window_label)) return refused();
    const std::string_view rest = name.substr(prefix.size());
    const size_t bar = rest.find('|');
    // Split at the first '|'. Every listed name contains one, so "plugin:dialog|open" gives
    // "dialog" and "open".
    return CallRoute{CallRoute::Kind::plugin, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)), {}};
}

bool opener_allows(std::string_view url)
{
    return std::any_of(OPENER_SCOPE.begin(), OPENER_SCOPE.end(), [&](std::string_view p) { return glob_match(p, url); });
}

std::string opener_refusal(std::string_view url, std::string_view with)
{
    // The url "x:y" with "viewer" gives "Not allowed to open url x:y with viewer"; with an empty
    // program name the last part is left out.
    return fmt::format("Not allowed to open url {}{}", url, with.empty() ? std::string() : fmt::format(" with {}", with));
}

} // namespace velko::host
