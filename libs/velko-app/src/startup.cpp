#include "application.hpp"
#include "velko/app/window_ops.hpp"
#include "velko/base/log.hpp"

#include <thread>

namespace velko::app {

void run_setup(Application& app)
{
    log::get(log::app).info("Velko Installer {} started (app channel {})", app_version, "stable");
    if (!app.services.window) return;
    fit_window_to_monitor(*app.services.window);
    // The front end normally shows the window once it is mounted; this shows it when it never asks.
    std::thread([window = app.services.window, sleep = app.services.sleep, delay = app.services.show_fallback] {
        if (sleep) sleep(delay);
        else std::this_thread::sleep_for(delay);
        window->show();
    }).detach();
}

} // namespace velko::app
