#pragma once
// The simulators the commands accept and the add-ons the program installs.

#include "velko/base/error.hpp"
#include "velko/install/discovery.hpp"
#include "velko/install/program.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace velko::app {

using install::Edition;
using install::Sim;
using install::edition_name;
using install::sim_key;
using install::sim_name;
using install::sim_short_name;

// The key a command was given, accepted only for the two Microsoft simulators; any other key,
// "xplane12" included, fails with "Unknown simulator: {}".
Result<Sim> command_sim(std::string_view key);

struct Addon {
    std::string_view id;
    std::string_view name;
    std::string_view description;
};

inline constexpr std::string_view kBaseModelsId = "velko-traffic-base";
inline constexpr std::string_view kInjectorId = install::kInjectorAddon;

// In catalogue order: the Base Models, then the Zudodov Adaduzoz.
inline constexpr std::array<Addon, 2> kAddons{{
    {kBaseModelsId, "Base Models", "Aircraft models and liveries for the traffic. Must be in your sim's Community folder."},
    {kInjectorId, "Zudodov Adaduzoz", "The program that puts live traffic into the sim using the Base Models."},
}};

// The catalogue entry of `id`, or "Unknown add-on: {}".
Result<const Addon*> find_addon(std::string_view id);

} // namespace velko::app
