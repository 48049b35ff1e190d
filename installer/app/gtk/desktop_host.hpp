#pragma once
// The GTK + WebKitGTK host: the main window, its web view on the program's own origin, the bridge
// to the command dispatcher, and the folder dialog and opener the front end may call.

#include "velko/app/dispatch.hpp"
#include "velko/app/host_services.hpp"

#include "velko/host/embedded.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace velko::host {

// Hands one of the program's own commands to the dispatcher.
using CommandHandler =
    std::function<void(std::string_view name, std::string_view args_json, app::ReplyFn reply, app::ChannelFactory channels)>;

struct HostOptions {
    bool automation = false; // let WebKitWebDriver drive the window (the --automation switch)
};

class DesktopHost {
public:
    DesktopHost(FrontendFiles files, HostOptions options);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    void set_command_handler(CommandHandler handler);
    // Creates the main window, hidden, and starts loading the start page.
    void create_window();
    // Both work before the window exists: until then the window operations fail.
    std::shared_ptr<app::WindowOps> window_ops();
    std::shared_ptr<app::Opener> opener();
    // Runs GTK's main loop until the main window closes.
    void run();

    struct Impl; // public only so that the GTK callbacks can reach it

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace velko::host
