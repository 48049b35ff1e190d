#pragma once
// What the application reads of the machine it runs on, passed in so that tests never touch the
// real process: the command-line arguments, the environment variables, the config folder and the
// default content address.

#include "velko/base/error.hpp"
#include "velko/install/discovery.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velko::app {

// The build's default content address (the VELKO_DEFAULT_SOURCE build setting).
std::string default_source();

// Where the application keeps its settings: the folder, or why there is none.
using ConfigFolder = std::function<Result<std::filesystem::path>()>;

struct AppEnvironment {
    // The command-line arguments without the program's own path, in order.
    std::vector<std::string> arguments;
    // One environment variable's raw value, or nothing when it isn't set; asked at every use.
    install::EnvLookup variable;
    ConfigFolder config_folder;
    std::string default_source = app::default_source();
};

// The real process: its arguments, getenv, and the XDG config folder.
AppEnvironment process_environment(int argc, const char* const* argv);

// $XDG_CONFIG_HOME/com.velko.installer, or ~/.config/com.velko.installer when XDG_CONFIG_HOME is
// unset or not absolute; fails when neither gives an absolute folder.
ConfigFolder xdg_config_folder(install::EnvLookup variable);

// A fixed folder, for tests and for callers that know it already.
ConfigFolder fixed_config_folder(std::filesystem::path folder);

// The simulators' user folders, read through the environment now.
install::EnvFolders env_folders(const AppEnvironment& env);

} // namespace velko::app
