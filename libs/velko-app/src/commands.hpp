#pragma once
// What the command bodies share (private to the library): the call, the answer, the click and
// failure lines.

#include "velko/app/application.hpp"
#include "args.hpp"
#include "velko/app/catalogue.hpp"
#include "velko/app/settings.hpp"
#include "velko/install/folders.hpp"
#include "velko/base/log.hpp"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>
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
inline Answer null_or(Status status)
{
    if (!status) return status.error();
    return null_answer();
}

// Compact JSON; text that is not UTF-8 is written with U+FFFD rather than failing the answer.
std::string to_json_text(const nlohmann::ordered_json& value);

// Logs "{prefix}{error}" at error level under the commands target and passes the error on.
Answer logged_failure(std::string_view prefix, Answer answer);

// "Unknown add-on: {}" unless `addon` is exactly one of the catalogue's ids.
Result<void> catalogue_addon(std::string_view addon);
// The application channel of the effective settings; "stable" while the settings can't be read.
std::string effective_app_channel(Application& app);

// "Clicked '{}' for {} on {}" under the commands target.
void log_click(std::string_view button, std::string_view addon, Sim sim);
// "Close {} before {}{}" when one of `sims` runs.
Status close_sims_first(Application& app, std::span<const Sim> sims, std::string_view action);
// This simulator, then the one that shares the add-on's files with it through a link.
std::vector<Sim> sims_using_content(const Settings& settings, Sim sim, std::string_view addon,
                                    const install::EnvFolders& env);
// The add-on's package folder for `sim`: the install target joined with the id, resolved.
Result<install::TargetFolder> package_folder(const Settings& settings, Sim sim, std::string_view addon,
                                             const AppEnvironment& env);

// The commands, one function each; the synchronous ones run on the caller's thread.
Answer show_window(Call& call);
Answer cancel_install(Call& call);
Answer set_channel_choice(Call& call);
Answer dismiss_app_update(Call& call);
Answer open_logs_folder(Call& call);
Answer check_app_update(Call& call);
Answer install_app_update(Call& call);
Answer install_addon(Call& call);
Answer uninstall_addon(Call& call);
Answer remove_partial_install(Call& call);
Answer overview(Call& call);
Answer get_settings(Call& call);
Answer preview_settings(Call& call);
Answer save_settings(Call& call);
Answer save_developer_channels(Call& call);
Answer set_sim_link(Call& call);
Answer start_injector(Call& call);
Answer stop_injector(Call& call);
Answer injector_running(Call& call);

// Writes the update prompt's click line: "Clicked"/"Pressed" '{button}' in the update prompt.
void log_update_prompt_button(Application& app, std::string_view button);

} // namespace velko::app
