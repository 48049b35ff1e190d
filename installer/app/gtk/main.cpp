// Velko Installer: the desktop program. GTK's main thread runs the window and the web view; the
// application shell answers the front end's commands.
#include "desktop_host.hpp"
#include "main_queue.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

bool has_switch(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    velko::host::set_main_thread();
    velko::host::HostOptions options;
    options.automation = has_switch(argc, argv, "--automation");

    velko::host::DesktopHost host(velko::host::FrontendFiles(velko::host::frontend_assets()), options);
    host.set_command_handler([&host](std::string_view name, std::string_view, velko::app::ReplyFn reply,
                                     velko::app::ChannelFactory) {
        if (name == "show_window") {
            host.window_ops().show();
            return reply(true, "null");
        }
        reply(false, "Command " + std::string(name) + " not found");
    });
    host.create_window();
    std::thread([&host] {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        host.window_ops().show();
    }).detach();
    host.run();
    return 0;
}
