// The synchronous commands and open_logs_folder.
#include "commands.hpp"

#include <filesystem>

namespace velko::app {

Answer show_window(Call& call)
{
    if (!call.app.services.window) return Error("The main window doesn't exist");
    call.app.services.window->show();
    return null_answer();
}

Answer cancel_install(Call& call)
{
    const std::string button = TRY(call.args.text("button"));
    log::get(log::commands).info("Clicked '{}'", button);
    // Only stored: the running install sees it at its next cancellation check, and the next
    // install_addon clears it once it holds the operation lock.
    call.app.cancel->store(true);
    return null_answer();
}

Answer set_channel_choice(Call& call)
{
    const std::string addon = TRY(call.args.text("addon"));
    const bool use_configured = TRY(call.args.boolean("useConfigured"));
    TRY(catalogue_addon(addon));
    call.app.channel_choices.set(addon, use_configured);
    return null_answer();
}

Answer open_logs_folder(Call& call)
{
    const std::filesystem::path folder = TRY(Result<std::filesystem::path>(call.app.services.log_folder));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error::os(ec);
    if (!call.app.services.opener) return Error("No program is available to open folders");
    TRY(call.app.services.opener->open(folder.string()));
    return null_answer();
}

} // namespace velko::app
