#pragma once
// The command handler: the front end's 19 commands by name, with their JSON arguments.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velko::app {

// One progress channel the front end opened ({"__channel": <id>} in the arguments). The host
// delivers messages in the order send() is called, then an end marker once the command has answered.
class ProgressChannel {
public:
    virtual ~ProgressChannel() = default;
    virtual void send(std::string json_message) = 0; // one JSON value, compact
};
using ChannelFactory = std::function<std::shared_ptr<ProgressChannel>(std::uint64_t id)>;

// Called exactly once per command, from any thread. ok: `payload` is the JSON text of the value;
// !ok: `payload` is the plain error text.
using ReplyFn = std::function<void(bool ok, std::string payload)>;

class Application; // built once at start-up; owns managed state, logging, injected services

// Synchronous commands answer on the caller's thread before returning; all others answer later
// from a worker thread. `args` is the JSON object the front end passed (text).
void dispatch_command(Application& app, std::string_view name, std::string_view args_json, ReplyFn reply,
                      ChannelFactory channels);

// Whether `name` is one of the 19 commands (exact, case-sensitive).
bool is_command(std::string_view name);

// The answer to a name that is no command.
std::string command_not_found(std::string_view name); // "Command {} not found"

} // namespace velko::app
