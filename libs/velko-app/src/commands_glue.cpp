// Interim: replaced by the settings layer once it lands.
#include "commands.hpp"

namespace velko::app {

Result<void> catalogue_addon(std::string_view addon)
{
    if (addon == "velko-traffic-base" || addon == "velko-traffic-injector") return {};
    return Error::msg("Unknown add-on: {}", addon);
}

std::string effective_app_channel(Application&) { return "stable"; }

} // namespace velko::app
