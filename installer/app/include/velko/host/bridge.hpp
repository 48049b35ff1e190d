#pragma once
// The page side of the bridge, as text: the script that defines window.__VELKO__, the framing of
// the messages it posts and of the answers and progress deliveries it gets back.

#include "velko/base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko::host {

// The name of the script-message handler the page posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "velko";

// Injected at document start into the program's own pages only. Defines window.__VELKO__ with
// invoke(cmd, args), which resolves with the answer's value or rejects with the plain error text.
// The object stays extensible: the front end adds its deliver() receiver to it.
std::string_view bridge_script();

struct BridgeCall {
    std::string cmd;
    std::string args_json; // a JSON object; "{}" when the page sent none
};

// Reads one posted message, {"cmd": text, "args": object | null | absent}.
Result<BridgeCall> parse_call(std::string_view message_json);

// {"ok":true,"value":<value>}; nothing when `value_json` is not one JSON value.
std::optional<std::string> reply_value(std::string_view value_json);
// {"ok":false,"error":"<text>"}
std::string reply_error(std::string_view text);

// window.__VELKO__.deliver(id, seq, <message>); nothing when `message_json` is not one JSON value.
std::optional<std::string> deliver_script(std::uint64_t channel, std::uint64_t seq, std::string_view message_json);
// window.__VELKO__.deliver(id, seq, null, true): the channel's end marker.
std::string end_script(std::uint64_t channel, std::uint64_t seq);

// Texts a page chose (a command name, an address) as they are logged: the first few hundred bytes,
// then how long the text was, so that a page can't write megabyte log lines.
inline constexpr std::size_t LOGGED_TEXT_LIMIT = 300;
std::string clip_for_log(std::string_view text);

struct FolderDialogRequest {
    std::string title;
    std::string default_path; // empty: none
};
// The arguments of "plugin:dialog|open": {"options": {"directory": true, "title", "defaultPath"}}.
Result<FolderDialogRequest> parse_folder_dialog(std::string_view args_json);

struct OpenUrlRequest {
    std::string url;
    std::string with; // empty: the desktop's default handler
};
// The arguments of "plugin:opener|open_url": {"url", "with"}.
Result<OpenUrlRequest> parse_open_url(std::string_view args_json);

} // namespace velko::host
