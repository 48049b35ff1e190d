/*
 * Builds the process environment from argv and the real getenv. It also returns the configuration
 * folder as a function that is evaluated on each call: XDG_CONFIG_HOME if usable, otherwise
 * HOME/.config, with the application identifier appended in either case.
 */
#include "velko/app/environment.hpp"

#include <cstdlib>

namespace velko::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppIdentifier = "com.velko.installer";

std::optional<fs::path> absolute_variable(const install::EnvLookup& variable, const char* name)
{
    auto value = variable(name);
    // An unset, empty or relative value counts as absent, so the next fallback applies. For
    // example, XDG_CONFIG_HOME=config falls through to HOME.
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

} // namespace

std::string default_source() { return VELKO_DEFAULT_SOURCE; }

AppEnvironment process_environment(int argc, const char* const* argv)
{
    AppEnvironment env;
    // argv[0] is skipped, so arguments holds only what follows the program name.
    for (int i = 1; i < argc; ++i) env.arguments.emplace_back(argv[i]);
    env.variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    env.config_folder = xdg_config_folder(env.variable);
    return env;
}

ConfigFolder xdg_config_folder(install::EnvLookup variable)
{
    return [variable = std::move(variable)]() -> Result<fs::path> {
        if (auto xdg = absolute_variable(variable, "XDG_CONFIG_HOME")) return *xdg / kAppIdentifier;
        if (auto home = absolute_variable(variable, "HOME")) return *home / ".config" / kAppIdentifier;
        return Error("neither XDG_CONFIG_HOME nor HOME names an absolute folder");
    };
}

ConfigFolder fixed_config_folder(fs::path folder)
{
    return [folder = std::move(folder)]() -> Result<fs::path> { return folder; };
}

install::EnvFolders env_folders(const AppEnvironment& env) { return install::env_folders(env.variable); }

} // namespace velko::app
