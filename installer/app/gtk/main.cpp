// Velko Installer: the desktop program. GTK's main thread runs the window and the web view; the
// application shell (velko-app) answers the front end's commands.
#include "desktop_host.hpp"
#include "main_queue.hpp"

#include "velko/app/application.hpp"
#include "velko/app/dispatch.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The arguments as given; GTK takes its own switches out of argv below.
    std::vector<std::string> arguments(argv, argv + argc);
    gtk_init(&argc, &argv);
    velko::host::set_main_thread();

    velko::host::HostOptions options;
    options.automation = std::find(arguments.begin() + 1, arguments.end(), "--automation") != arguments.end();
    velko::host::DesktopHost host(velko::host::FrontendFiles(velko::host::frontend_assets()), options);

    velko::app::AppWiring wiring;
    wiring.argv = arguments;
    wiring.window = host.window_ops();
    wiring.opener = host.opener();
    std::unique_ptr<velko::app::Application> app = velko::app::make_application(std::move(wiring));
    host.set_command_handler([&app](std::string_view name, std::string_view args, velko::app::ReplyFn reply,
                                    velko::app::ChannelFactory channels) {
        velko::app::dispatch_command(*app, name, args, std::move(reply), std::move(channels));
    });

    host.create_window();
    run_setup(*app);
    host.run();
    return 0;
}
