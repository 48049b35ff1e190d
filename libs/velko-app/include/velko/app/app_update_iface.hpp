#pragma once
// What the update commands reach of the self-update component (velko-update): the pending offer
// is the component's own `PendingUpdate`, and everything that touches the network, the disk or the
// process is an injectable service. What is left empty is the real thing.

#include "velko/install/http.hpp"
#include "velko/update/app_update.hpp"
#include "velko/update/installer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velko::app {

using update::OfferedUpdate;
using update::PendingUpdate;

struct AppUpdateServices {
    // The HTTP agent of the check, the channel-file probe and the download; null: the process's
    // shared agent.
    std::shared_ptr<install::HttpAgent> agent;
    // The public key the installer's signature must verify with; null: the build's key.
    std::optional<update::UpdateSettings> settings;
    // Starts the verified installer; null: posix_spawn in a session of its own.
    std::shared_ptr<update::InstallerLauncher> launcher;
    // Where the installer's private folder is made; empty: the system's temporary folder.
    std::filesystem::path temp_root;
    // The program's own path, first of the arguments the installer relaunches it with.
    std::string program = "velko-installer";
};

} // namespace velko::app
