/*
 * Turns a simulator key into its Sim and an add-on id into a pointer to its kAddons entry,
 * scanning in order; anything else fails with an error naming the key.
 */
#include "velko/app/catalogue.hpp"

namespace velko::app {

Result<Sim> command_sim(std::string_view key)
{
    if (key == sim_key(Sim::msfs2024)) return Sim::msfs2024;
    if (key == sim_key(Sim::msfs2020)) return Sim::msfs2020;
    return Error::msg("Unknown simulator: {}", key);
}

Result<const Addon*> find_addon(std::string_view id)
{
    for (const Addon& addon : kAddons) {
        if (addon.id == id) return &addon;
    }
    return Error::msg("Unknown add-on: {}", id);
}

} // namespace velko::app
