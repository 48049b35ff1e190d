#pragma once
// What the three update commands do, apart from their arguments, the settings and the operation
// lock: the pending offer, the answers, the log lines and the sentences the user sees.

#include "velko/base/error.hpp"
#include "velko/install/http.hpp"
#include "velko/update/check.hpp"
#include "velko/update/download.hpp"
#include "velko/update/installer.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velko::update {

inline constexpr std::string_view kAppUpdateLogTarget = "velko_installer::app_update";
inline constexpr std::chrono::seconds UPDATE_CHECK_TIMEOUT{10};
inline constexpr std::chrono::seconds UPDATE_DOWNLOAD_TIMEOUT{600};

inline constexpr std::string_view kUpdateBusySentence = "Finish or cancel the current install first";
inline constexpr std::string_view kNoUpdateReadySentence = "No update is ready. Restart Velko Installer to check again.";

// "installer/channels/<channel>.json"
std::string channel_file_path(std::string_view channel);

// The offer of the last check. Only the check writes it; reading takes a full copy.
class PendingUpdate {
public:
    void store(std::optional<OfferedUpdate> offer);
    std::optional<OfferedUpdate> clone() const;

private:
    mutable std::mutex mutex_;
    std::optional<OfferedUpdate> offer_;
};

// The line of a button pressed in the update prompt ("Pressed" for exactly "Escape").
std::string prompt_button_line(std::string_view button, const std::optional<OfferedUpdate>& offer);

struct AppUpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes; // absent when missing or only white space
    bool downgrade = false;
};

struct AppUpdateCheck {
    std::string channel;
    bool channel_missing = false;
    std::optional<AppUpdateInfo> update;
};

AppUpdateInfo app_update_info(const OfferedUpdate& offer);
// Whether the notes hold a character outside Unicode White_Space.
bool has_visible_text(std::string_view utf8);
// {"channel":..,"channelMissing":..,"update":{"version":..,"currentVersion":..,"notes":..,"downgrade":..}|null}
std::string app_update_check_json(const AppUpdateCheck& check);
// {"downloaded":N,"total":N|null}
std::string app_update_progress_json(uint64_t downloaded, std::optional<uint64_t> total);

// What a check and an install need that the app provides.
struct AppUpdateEnv {
    install::HttpAgent* agent = nullptr; // null means the process's shared agent
    std::string source = default_source(); // DEFAULT_SOURCE
    UpdateSettings settings = build_update_settings();
    std::string current_version;
    std::vector<std::string> program_args; // the program's path first
    std::optional<std::string> installer_kind = "nsis";
    std::chrono::milliseconds check_timeout = UPDATE_CHECK_TIMEOUT;
    std::chrono::milliseconds download_timeout = UPDATE_DOWNLOAD_TIMEOUT;
    uint64_t max_installer_bytes = kMaxInstallerBytes;
    LogSink log;
};

// Whether the channel's file is at the default address: true, false on 404, or an error. It
// blocks; the command runs it on its blocking pool.
using ChannelFileProbe = std::function<Result<bool>(const std::string& path)>;
// The probe through the install engine's source_has_file at env.source, within env.check_timeout.
ChannelFileProbe channel_file_probe(const AppUpdateEnv& env);

// The check command after the channel is known: asks the server, logs the offer or the failure,
// replaces the pending offer, and returns the answer.
AppUpdateCheck run_update_check(std::string_view channel, PendingUpdate& pending, const AppUpdateEnv& env,
                                 const ChannelFileProbe& probe);

// The install command's body once the operation lock is held: downloads the pending offer with a
// progress message per chunk (`send` may fail; it is ignored), verifies it, starts the installer
// and calls the exit hook. Returns nothing on success, else the sentence to answer.
std::optional<std::string> run_app_update(const PendingUpdate& pending, const AppUpdateEnv& env,
                                          const InstallContext& install,
                                          const std::function<void(const std::string& json)>& send);

// Logs "App update failed: {}" and returns the sentence of the error's kind.
std::string update_failure_message(const UpdateError& error, const LogSink& log);

} // namespace velko::update
