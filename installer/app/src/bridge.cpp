/*
 * Carries calls between the page and the back end as JSON text. The script from bridge_script()
 * posts {cmd, args} as a string; parse_call reads it with a sorting object, and replies and pushed
 * deliveries are rebuilt from a parsed, key-order-keeping object before they reach the page. Every
 * parse first runs a character scan that refuses nesting beyond 128 levels, so later writing out
 * cannot recurse without bound. The folder-dialog and opener parsers check only the arguments they
 * use.
 */
#include "velko/host/bridge.hpp"

#include "velko/host/config.hpp"
#include "velko/base/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velko::host {
namespace {

using json = nlohmann::json;
// The back end writes its records' keys in a fixed order that the page sees; a sorting object
// would reorder them.
using ordered = nlohmann::ordered_json;

// Nesting beyond this is refused: writing a value out again recurses once per level.
constexpr int MAX_DEPTH = 128;

// Counts bracket depth outside strings without parsing. For 129 '[' in a row it returns false at
// the 129th.
bool nesting_within_limit(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Brackets inside strings are never counted, so "\"[[[[\"" has depth zero.
            if (++depth > MAX_DEPTH) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The one JSON value in `text`, or a discarded value.
template <class Json>
Json parse_value(std::string_view text)
{
    // A discarded value is what the parser returns on failure, so callers check one case for too
    // deep, malformed or trailing text.
    if (!nesting_within_limit(text)) return Json(Json::value_t::discarded);
    // The false argument makes the parser return a discarded value instead of throwing; text after
    // the one value also discards it.
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

// The bridge script says the same of a value too deep to be written out at all.
const std::string too_deep = fmt::format("nested too deeply (more than {} levels)", MAX_DEPTH);

// The page's message: a sorting object, whose look-ups stay cheap however many keys it is sent.
Result<json> parse_message(std::string_view text, std::string_view what)
{
    // Checked here as well as in parse_value so that too deep a message gets its own error text
    // rather than "expected an object".
    if (!nesting_within_limit(text)) return Error::msg("{}: {}", what, too_deep);
    json value = parse_value<json>(text);
    if (value.is_discarded() || !value.is_object()) return Error::msg("{}: expected an object", what);
    return value;
}

Result<json> parse_args_object(std::string_view args_json, std::string_view command)
{
    return parse_message(args_json, fmt::format("invalid args for command {}", command));
}

// A missing or null key reads as an empty string; any other non-string is an error naming the key
// and command.
Result<std::string> optional_text(const json& object, const char* key, std::string_view command)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return Error::msg("invalid args `{}` for command {}: expected a string", key, command);
    return it->get<std::string>();
}

} // namespace

std::string_view bridge_script()
{
    // Does nothing when the object already exists or the velko message handler is missing. The
    // object is defined non-writable and non-configurable, so later page script cannot replace it.
    return R"JS((() => {
  if (window.__VELKO__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.velko) return;
  const handler = window.webkit.messageHandlers.velko;
  const host = {
    invoke(cmd, args) {
      // Posted as JSON text: a value WebKit can't pass on (nested tens of thousands deep) would
      // never be answered, and one that can't be written out fails here.
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args });
      } catch (error) {
        const text = error instanceof RangeError && /stack/i.test(error.message)
          ? 'nested too deeply (more than 128 levels)' : String(error && error.message ? error.message : error);
        return Promise.reject(`invalid bridge message: ${text}`);
      }
      // The answer comes as JSON text too: an object handed across keeps its keys in no fixed order.
      return handler.postMessage(message).then((reply) => {
        const answer = typeof reply === 'string' ? JSON.parse(reply) : null;
        if (answer && answer.ok === true) return answer.value === undefined ? null : answer.value;
        throw answer && typeof answer.error === 'string' ? answer.error : 'The program gave no answer';
      });
    },
  };
  Object.defineProperty(window, '__VELKO__', { value: host, enumerable: false, configurable: false, writable: false });
})();
)JS";
}

Result<BridgeCall> parse_call(std::string_view message_json)
{
    const json message = TRY(parse_message(message_json, "invalid bridge message"));
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return Error("invalid bridge message: `cmd` must be a string");
    // Without args, or with null args, the call carries "{}".
    BridgeCall call{cmd->get<std::string>(), "{}"};
    const auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) return Error::msg("invalid args for command {}: expected an object", call.cmd);
        // Written out from the sorting object, so the keys of args_json come out in sorted order,
        // not the order sent.
        call.args_json = args->dump();
    }
    return call;
}

std::optional<std::string> reply_value(std::string_view value_json)
{
    // An ordered object keeps the back end's key order; dump() then writes compact text, so "
    // {\"a\": [1]} " becomes {"a":[1]}.
    const ordered value = parse_value<ordered>(value_json);
    if (value.is_discarded()) return std::nullopt;
    return R"({"ok":true,"value":)" + value.dump() + "}";
}

std::string reply_error(std::string_view text)
{
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so any error text
    // still gives valid JSON.
    return R"({"ok":false,"error":)" + json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::optional<std::string> deliver_script(std::uint64_t channel, std::uint64_t seq, std::string_view message_json)
{
    // Re-written from the parsed value, so that nothing but one JSON value reaches the page's script.
    const ordered message = parse_value<ordered>(message_json);
    // Text that is not one JSON value, such as "1); fetch(...); (2", gives nothing, so no call is
    // built from it.
    if (message.is_discarded()) return std::nullopt;
    // The guard makes the call a no-op when the page has no deliver function.
    return fmt::format("window.__VELKO__ && typeof window.__VELKO__.deliver === 'function' && "
                       "window.__VELKO__.deliver({}, {}, {});",
                       channel, seq, message.dump());
}

std::string end_script(std::uint64_t channel, std::uint64_t seq)
{
    // The same call with a null message and a trailing true after the sequence number.
    return fmt::format("window.__VELKO__ && typeof window.__VELKO__.deliver === 'function' && "
                       "window.__VELKO__.deliver({}, {}, null, true);",
                       channel, seq);
}

std::string clip_for_log(std::string_view text)
{
    if (text.size() <= LOGGED_TEXT_LIMIT) return std::string(text);
    size_t end = LOGGED_TEXT_LIMIT;
    // Cut before a character, never inside one.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return utf8_lossy(text.substr(0, end)) + fmt::format("... ({} bytes in all)", text.size());
}

Result<FolderDialogRequest> parse_folder_dialog(std::string_view args_json)
{
    constexpr std::string_view command = "plugin:dialog|open";
    const json args = TRY(parse_args_object(args_json, command));
    // The options object is required; its title and defaultPath are each optional strings.
    const auto options = args.find("options");
    if (options == args.end() || !options->is_object())
        return Error::msg("invalid args `options` for command {}: expected an object", command);
    FolderDialogRequest request;
    request.title = TRY(optional_text(*options, "title", command));
    request.default_path = TRY(optional_text(*options, "defaultPath", command));
    return request;
}

Result<OpenUrlRequest> parse_open_url(std::string_view args_json)
{
    constexpr std::string_view command = "plugin:opener|open_url";
    const json args = TRY(parse_args_object(args_json, command));
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string())
        return Error::msg("invalid args `url` for command {}: expected a string", command);
    // A null or missing "with" gives an empty string, which opener_refusal leaves out of its text.
    return OpenUrlRequest{url->get<std::string>(), TRY(optional_text(args, "with", command))};
}

} // namespace velko::host
