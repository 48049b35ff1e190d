#pragma once
// What the command bodies share (private to the library): the call, the answer, the click and
// failure lines.

#include "application.hpp"
#include "args.hpp"
#include "velko/base/log.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velko::app {

// The JSON text of the answer, or the error whose chain is the answer's text.
using Answer = Result<std::string>;

struct Call {
    Application& app;
    std::string_view name;
    Args args;
    const ChannelFactory& channels;
};

inline Answer null_answer() { return std::string("null"); }

// Compact JSON; text that is not UTF-8 is written with U+FFFD rather than failing the answer.
std::string to_json_text(const nlohmann::ordered_json& value);

// Logs "{prefix}{error}" at error level under the commands target and passes the error on.
Answer logged_failure(std::string_view prefix, Answer answer);

// "Unknown add-on: {}" unless `addon` is exactly one of the catalogue's ids.
Result<void> catalogue_addon(std::string_view addon);
// The application channel of the effective settings; "stable" while the settings can't be read.
std::string effective_app_channel(Application& app);

// The commands, one function each; the synchronous ones run on the caller's thread.
Answer show_window(Call& call);
Answer cancel_install(Call& call);
Answer set_channel_choice(Call& call);
Answer dismiss_app_update(Call& call);
Answer open_logs_folder(Call& call);
Answer check_app_update(Call& call);
Answer install_app_update(Call& call);

// Writes the update prompt's click line: "Clicked"/"Pressed" '{button}' in the update prompt.
void log_update_prompt_button(Application& app, std::string_view button);

} // namespace velko::app
