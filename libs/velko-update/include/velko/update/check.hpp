#pragma once
// The update check: one request per endpoint for the channel file, the version rule, and the
// offer of the entry that fits this build.

#include "velko/install/http.hpp"
#include "velko/update/channel_file.hpp"
#include "velko/update/error.hpp"
#include "velko/update/version.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velko::update {

// The build's update settings.
struct UpdateSettings {
    std::string public_key; // base64 of the minisign public-key file
    bool require_signed_version = true;
};

// The settings this program was built with (the VELKO_UPDATE_PUBLIC_KEY build setting).
UpdateSettings build_update_settings();
// The default content address (the VELKO_DEFAULT_SOURCE build setting).
std::string default_source();

// An offered build: everything the download and the install need, copied freely.
struct OfferedUpdate {
    std::string version;         // canonical text, leading "v" gone
    std::string current_version; // the running version, canonical text
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string download_url;
    std::string signature; // base64 of the .minisig text
    std::chrono::milliseconds timeout{0};
    UpdateSettings settings;
    std::string app_name;
    std::vector<std::string> program_args; // as the program was started, its path first
};

using VersionComparator = std::function<bool(const Version& running, const UpdateChannelFile& release)>;

struct UpdateQuery {
    std::vector<std::string> endpoints; // each must use https
    std::string current_version;
    // Without one, a release is offered when it ranks above the running version.
    VersionComparator comparator;
    std::chrono::milliseconds timeout{10'000}; // each request, its body included
    std::optional<std::string> installer_kind = "nsis";
    UpdateSettings settings;
    std::string app_name = "Velko Installer";
    std::vector<std::string> program_args;
};

// No update (nullopt), an offer, or an error. Lines about failed requests and unreadable answers
// go to `log` under kComponentLogTarget.
UpdateResult<std::optional<OfferedUpdate>> check_for_update(const UpdateQuery& query, install::HttpAgent& agent,
                                                            const LogSink& log);

} // namespace velko::update
