#include "commands.hpp"

#include "velko/app/catalogue.hpp"
#include "velko/app/launch_overrides.hpp"

namespace velko::app {

Result<void> catalogue_addon(std::string_view addon)
{
    TRY(find_addon(addon));
    return {};
}

std::string effective_app_channel(Application& app)
{
    // A settings file that couldn't be read means "stable", whatever the switches say.
    const Result<Settings> stored = current_settings(app.launch());
    if (!stored) return std::string(kDefaultChannel);
    return apply_launch_overrides(*stored, app.env()).appChannel;
}

} // namespace velko::app
