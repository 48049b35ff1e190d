// The three update commands, over the AppUpdater interface.
#include "commands.hpp"

namespace velko::app {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Whether the notes hold nothing but white space. Bytes that are not UTF-8 count as text.
bool blank_notes(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!is_white_space(c)) return false;
        i += len;
    }
    return true;
}

nlohmann::ordered_json update_info(const OfferedUpdate& offer)
{
    nlohmann::ordered_json info;
    info["version"] = offer.version;
    info["currentVersion"] = offer.currentVersion;
    info["notes"] = offer.notes && !blank_notes(*offer.notes) ? nlohmann::ordered_json(*offer.notes) : nullptr;
    info["downgrade"] = offer.downgrade;
    return info;
}

std::string_view failure_sentence(UpdateFailure kind)
{
    switch (kind) {
    case UpdateFailure::signature: return "The update failed its signature check and was not installed.";
    case UpdateFailure::transport: return "The update couldn't be downloaded. Check your connection and try again.";
    default: return "The update couldn't be installed. Try again, or download the installer from the website.";
    }
}

} // namespace

void log_update_prompt_button(Application& app, std::string_view button)
{
    spdlog::logger& logger = log::get(log::app_update);
    if (!logger.should_log(spdlog::level::info)) return;
    const std::string_view word = button == "Escape" ? "Pressed" : "Clicked";
    if (const std::optional<OfferedUpdate> offer = app.pending_update.clone())
        logger.info("{} '{}' in the update prompt (offered {}, installed {})", word, button, offer->version,
                    offer->currentVersion);
    else
        logger.info("{} '{}' in the update prompt", word, button);
}

Answer dismiss_app_update(Call& call)
{
    const std::string button = TRY(call.args.text("button"));
    log_update_prompt_button(call.app, button);
    return null_answer();
}

Answer check_app_update(Call& call)
{
    Application& app = call.app;
    const std::string channel = effective_app_channel(app);
    bool channel_missing = false;
    nlohmann::ordered_json update = nullptr;
    UpdateResult<std::optional<OfferedUpdate>> checked = app.updater().check(channel);
    if (checked && *checked) {
        OfferedUpdate& offer = **checked;
        log::get(log::app_update).info("App {} {} is available on the {} channel (installed {})",
                                       offer.downgrade ? "downgrade" : "update", offer.version, channel,
                                       offer.currentVersion);
        update = update_info(offer);
        app.pending_update.store(std::move(offer));
    } else if (checked) {
        app.pending_update.store(std::nullopt);
    } else if (checked.error().kind == UpdateFailure::no_release && channel != "stable") {
        // The server had nothing for a non-stable channel: tell the front end whether the file is
        // missing altogether. A failed probe says nothing and logs nothing.
        app.pending_update.store(std::nullopt);
        const Result<bool> exists = app.updater().channel_file_exists(fmt::format("installer/channels/{}.json", channel));
        channel_missing = exists && !*exists;
    } else {
        app.pending_update.store(std::nullopt);
        log::get(log::app_update).error("App update check on the {} channel failed: {}", channel, checked.error().text);
    }
    nlohmann::ordered_json answer;
    answer["channel"] = channel;
    answer["channelMissing"] = channel_missing;
    answer["update"] = std::move(update);
    return to_json_text(answer);
}

Answer install_app_update(Call& call)
{
    Application& app = call.app;
    const std::string button = TRY(call.args.text("button"));
    std::shared_ptr<ProgressChannel> channel = TRY(call.args.channel("onProgress", call.channels));
    log_update_prompt_button(app, button);

    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(app_update_busy_text));
    const std::optional<OfferedUpdate> offer = app.pending_update.clone();
    if (!offer) return Error("No update is ready. Restart Velko Installer to check again.");
    log::get(log::app_update).info("Downloading and installing app update {}", offer->version);
    std::uint64_t received = 0;
    const UpdateResult<void> installed = app.updater().download_and_install(
        *offer, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            received += chunk;
            nlohmann::ordered_json message;
            message["downloaded"] = received;
            message["total"] = total ? nlohmann::ordered_json(*total) : nullptr;
            channel->send(to_json_text(message));
        });
    if (!installed) {
        log::get(log::app_update).error("App update failed: {}", installed.error().text);
        return Error(std::string(failure_sentence(installed.error().kind)));
    }
    // The installer runs now and replaces this program; the lock stays held until the end.
    app.services.exit(0);
    return null_answer();
}

} // namespace velko::app
