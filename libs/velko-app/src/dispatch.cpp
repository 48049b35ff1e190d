/*
 * Routes named front-end commands to their bodies and turns each outcome into a reply made of an
 * ok flag and a text. dispatch_command looks the name up in a fixed table, and an unknown name
 * gets a not-found reply at once. Commands marked on_caller run on the calling thread. The rest go
 * to the application's pool, with their arguments copied into the task. run builds the Call and
 * catches any exception from the body, so it calls reply at most once, with either the answer, the
 * error message or a panic text.
 */
#include "commands.hpp"

#include <array>
#include <exception>

namespace velko::app {
namespace {

using Body = Answer (*)(Call&);

struct Command {
    std::string_view name;
    bool on_caller; // answered before dispatch_command returns
    Body body;
};

// The command table, in the order of the front end's documentation.
const std::array commands_table{
    Command{"overview", false, overview},
    Command{"show_window", true, show_window},
    Command{"install_addon", false, install_addon},
    Command{"set_channel_choice", true, set_channel_choice},
    Command{"uninstall_addon", false, uninstall_addon},
    Command{"remove_partial_install", false, remove_partial_install},
    Command{"set_sim_link", false, set_sim_link},
    Command{"cancel_install", true, cancel_install},
    Command{"start_injector", false, start_injector},
    Command{"stop_injector", false, stop_injector},
    Command{"injector_running", false, injector_running},
    Command{"preview_settings", false, preview_settings},
    Command{"get_settings", false, get_settings},
    Command{"save_settings", false, save_settings},
    Command{"save_developer_channels", false, save_developer_channels},
    Command{"check_app_update", false, check_app_update},
    Command{"install_app_update", false, install_app_update},
    Command{"dismiss_app_update", true, dismiss_app_update},
    Command{"open_logs_folder", false, open_logs_folder},
};
// The build fails when a command is added or removed without this count being updated to match.
static_assert(commands_table.size() == 19);

const Command* find_command(std::string_view name)
{
    // This is a linear search, and the first match wins, so a repeated name would hide any later
    // entry with the same name.
    for (const Command& c : commands_table)
        if (c.name == name) return &c;
    return nullptr;
}

// The answer of a command whose body threw: a programming error, never an ordinary failure.
std::string panic_text(std::string_view name, const char* what)
{
    if (what && *what) return fmt::format("command {} panicked with message \"{}\"", name, what);
    return fmt::format("command {} panicked", name);
}

void run(Application& app, const Command& command, std::string_view args_json, const ReplyFn& reply,
         const ChannelFactory& channels)
{
    // ok stays false when the body throws, so a panic is always reported as a failed reply.
    bool ok = false;
    std::string payload;
    try {
        // Args is built inside the try, so a throw while it is constructed is also turned into a
        // panic reply.
        Call call{app, command.name, Args(command.name, args_json), channels};
        Answer answer = command.body(call);
        ok = answer.has_value();
        payload = ok ? std::move(*answer) : answer.error().message();
    } catch (const std::exception& e) {
        payload = panic_text(command.name, e.what());
    } catch (...) {
        payload = panic_text(command.name, nullptr);
    }
    // With no reply function, the result is dropped, but the body has still run.
    if (reply) reply(ok, std::move(payload));
}

} // namespace

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

void dispatch_command(Application& app, std::string_view name, std::string_view args_json, ReplyFn reply,
                      ChannelFactory channels)
{
    const Command* command = find_command(name);
    if (!command) {
        if (reply) reply(false, command_not_found(name));
        return;
    }
    if (command->on_caller) {
        run(app, *command, args_json, reply, channels);
        return;
    }
    // args_json is only a view, so the task keeps its own copy of the text, along with the reply
    // and the channel factory. app is captured by reference, so the Application must outlive every
    // queued command.
    app.pool.submit([&app, command, args = std::string(args_json), reply = std::move(reply),
                     channels = std::move(channels)] { run(app, *command, args, reply, channels); });
}

std::string to_json_text(const nlohmann::ordered_json& value)
{
    // Dumps compactly (indent -1) with non-ASCII left unescaped. Invalid UTF-8 is replaced rather
    // than raising an exception.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Answer logged_failure(std::string_view prefix, Answer answer)
{
    // Only failures are logged, with the prefix joined directly to the message. The answer passes
    // through unchanged.
    if (!answer) log::get(log::commands).error("{}{}", prefix, answer.error().message());
    return answer;
}

} // namespace velko::app
