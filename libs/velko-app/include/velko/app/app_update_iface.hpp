#pragma once
// What the update commands need of the self-update component. The component's adapter implements
// AppUpdater; until it is wired, NoAppUpdate stands in and never finds an update.

#include "velko/base/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko::app {

// One offered build, as the last check found it. `download` is the component's own data for the
// download and install (address, signature, settings); the shell only carries it.
struct OfferedUpdate {
    std::string version;                // offered, canonical form
    std::string currentVersion;         // running
    std::optional<std::string> notes;   // as the channel file gives them
    bool downgrade = false;             // the offered version ranks below the running one
    std::shared_ptr<const void> download;
};

// How an update operation failed. The shell turns the kind into its sentence for the user and
// logs `text`.
enum class UpdateFailure {
    no_release, // the update server answered every request with a non-success status
    signature,  // the signature or key can't be read, doesn't verify, or names another version
    transport,  // connection, TLS, time-out, reading the body, a status outside 200-299
    install,    // everything else: files, the installer's kind or its start
};

struct UpdateError {
    UpdateFailure kind = UpdateFailure::install;
    std::string text;
};

template <typename T>
using UpdateResult = tl::expected<T, UpdateError>;

// Called after each received chunk with its length in bytes and the announced length of the whole.
using UpdateProgressFn = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    // Asks the update server for `channel`'s file (a time-out of 10 s); no value: no update.
    virtual UpdateResult<std::optional<OfferedUpdate>> check(std::string_view channel) = 0;
    // Whether the update channel file at `relative_path` exists on the update server: false only
    // for HTTP 404, an error for any other failure.
    virtual Result<bool> channel_file_exists(std::string_view relative_path) = 0;
    // Downloads the offer (calling `progress` per chunk), checks its signature and starts its
    // installer. Success means the installer runs and the program should end now.
    virtual UpdateResult<void> download_and_install(const OfferedUpdate& offer, const UpdateProgressFn& progress) = 0;
};

// The stand-in until the update component is wired: no update is ever offered.
class NoAppUpdate final : public AppUpdater {
public:
    UpdateResult<std::optional<OfferedUpdate>> check(std::string_view) override { return std::nullopt; }
    Result<bool> channel_file_exists(std::string_view) override { return true; }
    UpdateResult<void> download_and_install(const OfferedUpdate&, const UpdateProgressFn&) override
    {
        return tl::unexpected(UpdateError{UpdateFailure::install, "Updates are not available in this build"});
    }
};

} // namespace velko::app
