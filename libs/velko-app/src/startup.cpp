/*
 * Logs the app's start with its version and channel, then, for each simulator, the Community
 * folder that installs would go to or the reason there is none. Settings come from the launch with
 * launch overrides applied. When they can't be read, the default channel is logged and no folders
 * are. Last, when there is a window, it is fitted to its monitor and a detached thread shows it
 * after a delay.
 */
#include "velko/app/application.hpp"
#include "velko/app/catalogue.hpp"
#include "velko/app/launch_overrides.hpp"
#include "velko/app/targets.hpp"
#include "velko/app/window_ops.hpp"
#include "velko/base/log.hpp"

#include <thread>

namespace velko::app {

void run_setup(Application& app)
{
    spdlog::logger& logger = log::get(log::app);
    Launch& launch = app.launch();
    // stored keeps its error so it can be logged below; effective is empty exactly when stored
    // failed.
    const Result<Settings> stored = current_settings(launch);
    const std::optional<Settings> effective =
        stored ? std::optional<Settings>(apply_launch_overrides(*stored, app.env())) : std::nullopt;
    logger.info("Velko Installer {} started (app channel {})", app_version,
                effective ? effective->appChannel : std::string(kDefaultChannel));
    if (!effective) {
        logger.error("Settings could not be read: {}", stored.error().message());
    } else {
        // The 2024 simulator is logged before the 2020 one, and a failure for one doesn't stop the
        // other.
        for (Sim sim : {Sim::msfs2024, Sim::msfs2020}) {
            const Result<InstallTarget> target = install_target_for(*effective, sim, app.env());
            if (target)
                logger.info("{} install folder: {} ({})", sim_short_name(sim), target->path.string(),
                            target_kind_name(target->kind));
            else
                logger.info("{} install folder: not set ({})", sim_short_name(sim), target.error().message());
        }
    }
    // Without a window there is nothing to fit or show, so the fallback thread isn't started.
    if (!app.services.window) return;
    fit_window_to_monitor(*app.services.window);
    // The front end shows the window once it is mounted; this shows it when the front end never asks.
    std::thread([window = app.services.window, sleep = app.services.sleep, delay = app.services.show_fallback] {
        // An injected sleep, when set, takes the place of the real wait for show_fallback.
        if (sleep) sleep(delay);
        else std::this_thread::sleep_for(delay);
        window->show();
    }).detach();
}

} // namespace velko::app
