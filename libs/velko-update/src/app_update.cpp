/*
 * Ties the update check, the pending offer and the download-and-install step together.
 * run_update_check fetches the channel file through check_for_update, turns an offer into an
 * AppUpdateInfo, logs it and stores the offer in a PendingUpdate. run_app_update later takes a
 * copy of that offer, downloads and verifies it, reports progress as JSON through `send`, and
 * installs it. PendingUpdate guards its offer with a mutex, so store and clone may be called from
 * different threads. Failures are logged in full, while the caller gets only the fixed sentence of
 * the error's group.
 */
#include "velko/update/app_update.hpp"

#include "velko/install/source.hpp"

#include <nlohmann/json.hpp>

namespace velko::update {

namespace {

// Does nothing when no sink is set, so callers may pass an empty LogSink.
void log_line(const LogSink& log, LogLevel level, std::string line)
{
    if (log) log(level, kAppUpdateLogTarget, line);
}

// Unicode White_Space.
bool is_white_space(char32_t c)
{
    // has_visible_text treats a text made only of these code points as empty.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Uses the env's own agent when one is set, otherwise the shared one from install::http_agent().
install::HttpAgent& agent_of(const AppUpdateEnv& env) { return env.agent ? *env.agent : install::http_agent(); }

std::string dump(const nlohmann::ordered_json& value)
{
    // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing, so
    // malformed notes from a channel file can't make the dump fail; an indent of -1 gives compact
    // output with no newlines.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

// For example, channel "beta" gives "installer/channels/beta.json", relative to the source.
std::string channel_file_path(std::string_view channel) { return fmt::format("installer/channels/{}.json", channel); }

void PendingUpdate::store(std::optional<OfferedUpdate> offer)
{
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
}

std::optional<OfferedUpdate> PendingUpdate::clone() const
{
    std::lock_guard lock(mutex_);
    return offer_;
}

std::string prompt_button_line(std::string_view button, const std::optional<OfferedUpdate>& offer)
{
    // Escape is a key, so its line says "Pressed"; every other name counts as a button that was
    // "Clicked".
    const char* word = button == "Escape" ? "Pressed" : "Clicked";
    if (!offer) return fmt::format("{} '{}' in the update prompt", word, button);
    return fmt::format("{} '{}' in the update prompt (offered {}, installed {})", word, button, offer->version,
                       offer->current_version);
}

// Decodes UTF-8 by hand and returns true at the first code point that isn't white space. A byte
// that starts no sequence, or a sequence cut off at the end, also counts as visible, so a broken
// text is shown rather than hidden.
bool has_visible_text(std::string_view utf8)
{
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // Sequence length from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
        // 4; a continuation byte (10xxxxxx) or 0xF8 and above gives 0.
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > utf8.size()) return true;
        // Keeps only the payload bits of the lead byte: for len 2 the mask is 0x7F >> 2 = 0x1F,
        // for 3 it is 0x0F, for 4 it is 0x07.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (!is_white_space(c)) return true;
        i += len;
    }
    return false;
}

AppUpdateInfo app_update_info(const OfferedUpdate& offer)
{
    // downgrade is true only when both versions parse and the offered one ranks below the
    // installed one.
    AppUpdateInfo info{offer.version, offer.current_version, std::nullopt,
                       is_downgrade(offer.version, offer.current_version)};
    // Notes made only of white space, such as "\n  ", are dropped, so the JSON carries null for
    // them.
    if (offer.notes && has_visible_text(*offer.notes)) info.notes = offer.notes;
    return info;
}

std::string app_update_check_json(const AppUpdateCheck& check)
{
    nlohmann::ordered_json out;
    out["channel"] = check.channel;
    out["channelMissing"] = check.channel_missing;
    if (check.update) {
        const AppUpdateInfo& u = *check.update;
        nlohmann::ordered_json update;
        update["version"] = u.version;
        update["currentVersion"] = u.current_version;
        // Absent notes become JSON null rather than a missing key, so the update object always has
        // the same four keys.
        update["notes"] = u.notes ? nlohmann::ordered_json(*u.notes) : nlohmann::ordered_json(nullptr);
        update["downgrade"] = u.downgrade;
        out["update"] = std::move(update);
    } else {
        out["update"] = nullptr;
    }
    return dump(out);
}

std::string app_update_progress_json(uint64_t downloaded, std::optional<uint64_t> total)
{
    std::string out;
    out.reserve(128);
    out += fmt::format("{{\"downloaded\":{},\"total\":", downloaded);
    // For example, 1024 bytes of an unknown total give {"downloaded":1024,"total":null}.
    out += total ? fmt::format("{}", *total) : "null";
    out += '}';
    return out;
}

ChannelFileProbe channel_file_probe(const AppUpdateEnv& env)
{
    // Within the check's own limit: a server that went silent after the check must not hold it.
    return [source = env.source, agent = &agent_of(env), limit = env.check_timeout](const std::string& path) {
        // The agent is captured by pointer, so the env's agent, or the shared one, must outlive
        // the probe.
        return install::source_has_file(source, path, *agent, limit);
    };
}

AppUpdateCheck run_update_check(std::string_view channel, PendingUpdate& pending, const AppUpdateEnv& env,
                                const ChannelFileProbe& probe)
{
    // Only a channel named exactly "stable" gets the rule that brings a running pre-release back;
    // any other name is treated as non-stable.
    const bool stable_channel = channel == "stable";
    UpdateQuery query;
    query.endpoints = {fmt::format("{}/{}", env.source, channel_file_path(channel))};
    query.current_version = env.current_version;
    query.comparator = [stable_channel](const Version& running, const UpdateChannelFile& release) {
        return release_is_update(stable_channel, running, release.version);
    };
    query.timeout = env.check_timeout;
    query.installer_kind = env.installer_kind;
    query.settings = env.settings;
    query.program_args = env.program_args;

    // Starts as no update with the channel present; each path below fills in only what it learned.
    AppUpdateCheck answer{std::string(channel), false, std::nullopt};
    auto result = check_for_update(query, agent_of(env), env.log);
    if (result && *result) {
        OfferedUpdate offer = std::move(**result);
        // The download gets its own limit in place of the check's timeout, which check_for_update
        // copied into the offer.
        offer.timeout = env.download_timeout;
        answer.update = app_update_info(offer);
        log_line(env.log, LogLevel::Info,
                 fmt::format("App {} {} is available on the {} channel (installed {})",
                             answer.update->downgrade ? "downgrade" : "update", offer.version, channel,
                             offer.current_version));
        // Every check replaces the pending offer, and clears it below when nothing is offered, so
        // run_app_update installs only what the latest check offered.
        pending.store(std::move(offer));
        return answer;
    }
    pending.store(std::nullopt);
    if (result) return answer;
    // On a non-stable channel a missing release file is expected, so NoRelease is not logged as an
    // error there; on stable it falls through to the error log.
    if (result.error().kind == UpdateErrorKind::NoRelease && !stable_channel) {
        // Whether the file is missing or the server only failed to deliver it; the probe's own
        // failures count as "not missing".
        if (probe) {
            auto exists = probe(channel_file_path(channel));
            // Missing only when the probe answered and said the file does not exist.
            answer.channel_missing = exists && !*exists;
        }
        return answer;
    }
    log_line(env.log, LogLevel::Error,
             fmt::format("App update check on the {} channel failed: {}", channel, result.error().text));
    return answer;
}

std::string update_failure_message(const UpdateError& error, const LogSink& log)
{
    // The full error text goes only to the log; the caller gets the fixed sentence of the error's
    // group.
    log_line(log, LogLevel::Error, fmt::format("App update failed: {}", error.text));
    return std::string(failure_sentence(error.kind));
}

std::optional<std::string> run_app_update(const PendingUpdate& pending, const AppUpdateEnv& env,
                                          const InstallContext& install,
                                          const std::function<void(const std::string& json)>& send)
{
    // Works on a copy, so a new check may replace the pending offer while this download runs.
    const auto offer = pending.clone();
    // Returns nullopt on success; otherwise the sentence to show.
    if (!offer) return std::string(kNoUpdateReadySentence);
    log_line(env.log, LogLevel::Info, fmt::format("Downloading and installing app update {}", offer->version));
    uint64_t downloaded = 0;
    const ChunkProgress progress = [&](uint64_t chunk, std::optional<uint64_t> total) {
        // Adds up chunk sizes, so each progress message carries the running total rather than the
        // size of the chunk.
        downloaded += chunk;
        if (send) send(app_update_progress_json(downloaded, total));
    };
    // The bytes come back already checked against the offer's signature and version, and only such
    // a VerifiedInstaller can reach install_update.
    auto verified = download_update(*offer, agent_of(env), progress, env.max_installer_bytes);
    if (!verified) return update_failure_message(verified.error(), env.log);
    if (auto installed = install_update(*verified, *offer, install); !installed)
        return update_failure_message(installed.error(), env.log);
    return std::nullopt;
}

} // namespace velko::update
