#pragma once
// Starting a verified installer: its kind, its private folder, its passive-mode command line.

#include "velko/base/error.hpp"
#include "velko/update/check.hpp"
#include "velko/update/signature.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::update {

enum class InstallerKind { Nsis, Msi, Zip };

// The kind by the file's first bytes: "MZ", the compound-file signature, or a zip header.
std::optional<InstallerKind> installer_kind(std::string_view bytes);

// One argument quoted for a Windows command line, so the receiving program reads it back
// unchanged: bare when it has no blank or quote, else in quotes with backslashes doubled before
// a quote and at the end.
std::string quote_argument(std::string_view arg);

// The program to start and its parameters, which a Windows shell joins with single spaces.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> parameters;
    bool operator==(const LaunchCommand&) const = default;
};

// `args` are the running program's own arguments, without its path.
LaunchCommand nsis_command(const std::string& installer, std::span<const std::string> args);
LaunchCommand msi_command(const std::string& package, std::span<const std::string> args,
                          const std::optional<std::string>& system_root);

// Starts an installer; the stand-in for the Windows shell's "open".
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    virtual Status start(const LaunchCommand& command) = 0;
};

// Starts the program in a session of its own with only the standard handles; no shell is involved.
class SpawnLauncher : public InstallerLauncher {
public:
    Status start(const LaunchCommand& command) override;
};

struct InstallContext {
    // Null means a SpawnLauncher.
    InstallerLauncher* launcher = nullptr;
    // Ends the program once the installer runs; the default is std::exit. The app passes one that
    // flushes its logs first; tests record the code instead.
    std::function<void(int code)> exit = [](int code) { std::exit(code); };
    // Where the private folder is made; empty means the system's temporary folder.
    std::filesystem::path temp_root;
    // Where SYSTEMROOT comes from; empty means the process environment.
    std::function<std::optional<std::string>(const char* name)> env;
    // The most a zip-wrapped installer may unpack to.
    uint64_t max_unpacked = uint64_t{512} << 20;
};

// Writes the installer (or unpacks its zip) into a fresh private folder under the temporary
// folder, starts it in passive mode with the program's own arguments for the relaunch, and calls
// the exit hook with 0. The folder stays in place.
UpdateResult<void> install_update(const VerifiedInstaller& installer, const OfferedUpdate& offer,
                                  const InstallContext& context);

} // namespace velko::update
