#include "velko/app/catalogue.hpp"

namespace velko::app {

Result<Sim> command_sim(std::string_view key)
{
    if (key == sim_key(Sim::msfs2024)) return Sim::msfs2024;
    if (key == sim_key(Sim::msfs2020)) return Sim::msfs2020;
    return Error::msg("Unknown simulator: {}", key);
}

std::optional<Sim> other_sim(Sim sim)
{
    switch (sim) {
    case Sim::msfs2024: return Sim::msfs2020;
    case Sim::msfs2020: return Sim::msfs2024;
    case Sim::xplane12: break;
    }
    return std::nullopt;
}

Result<const Addon*> find_addon(std::string_view id)
{
    for (const Addon& addon : kAddons) {
        if (addon.id == id) return &addon;
    }
    return Error::msg("Unknown add-on: {}", id);
}

} // namespace velko::app
