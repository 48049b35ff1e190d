/*
 * Asks each update endpoint in turn for the channel file and decides whether it offers an update.
 * All endpoints must be valid https addresses before any request is made; ask then fetches one
 * endpoint into an Answer, and check_for_update walks the answers until one gives a readable
 * channel file. A 204 ends the check at once with no update, a failed status, an unreachable
 * server or an invalid channel file moves on to the next endpoint, and an error while reading a
 * body ends the check. The chosen file's version is compared with the running one through the
 * query's comparator or compare_versions, and the platform entry becomes the OfferedUpdate.
 */
#include "velko/update/check.hpp"

#include <nlohmann/json.hpp>

namespace velko::update {

namespace {

void log_line(const LogSink& log, LogLevel level, std::string line)
{
    if (log) log(level, kComponentLogTarget, line);
}

UpdateResult<void> check_endpoints(const std::vector<std::string>& endpoints)
{
    // Every endpoint is checked before any request, so one bad address fails the check even when
    // an earlier endpoint would have answered.
    if (endpoints.empty()) return fail(UpdateErrorKind::NoEndpoints);
    for (const std::string& endpoint : endpoints) {
        if (auto st = check_address(endpoint); !st) return fail(UpdateErrorKind::AddressInvalid, st.error().message());
        // The parser accepts only http and https, so anything else starting with "https://" is https.
        if (!endpoint.starts_with("https://")) return fail(UpdateErrorKind::InsecureEndpoint);
    }
    return {};
}

// What one endpoint answered.
struct Answer {
    // Document is a 2xx body, NoContent a 204, NotSuccess any other status, Unreachable a failure
    // before the body, Unreadable a failure while reading it.
    enum Kind { Document, NoContent, NotSuccess, Unreachable, Unreadable } kind;
    std::string body_or_error;
};

Answer ask(const std::string& endpoint, const UpdateQuery& query, install::HttpAgent& agent)
{
    const uint64_t limit = agent.config().document_limit;
    std::string body;
    long status = 0;
    install::TransferHooks hooks;
    hooks.accept = "application/json";
    hooks.deadline = std::chrono::steady_clock::now() + query.timeout;
    hooks.direct = true;
    hooks.on_head = [&](long s) -> Status {
        status = s;
        // An error here stops the transfer after the head, so no body is read for a 204 or a
        // non-2xx status.
        if (s == 204 || s < 200 || s > 299) return Error("no document"); // the body is of no interest
        return ok();
    };
    hooks.on_body = [&](std::string_view chunk) -> Status {
        // Written as a subtraction so that body.size() + chunk.size() can't overflow; body.size()
        // never passes limit, so limit - body.size() can't wrap.
        if (chunk.size() > limit - body.size())
            return Error::msg("the response body is larger than request limit: {}", limit);
        body.append(chunk);
        return ok();
    };
    auto outcome = agent.get(endpoint, 0, hooks);
    // A 204 aborts the transfer through on_head, so it must be checked before the outcome's error.
    if (status == 204) return {Answer::NoContent, {}};
    if ((!outcome && outcome.error().status != 0) || (status != 0 && (status < 200 || status > 299)))
        return {Answer::NotSuccess, {}};
    if (!outcome) {
        return {outcome.error().in_body ? Answer::Unreadable : Answer::Unreachable, outcome.error().error.message()};
    }
    return {Answer::Document, std::move(body)};
}

} // namespace

// The public key is built in, and require_signed_version is on.
UpdateSettings build_update_settings() { return {VELKO_UPDATE_PUBLIC_KEY, true}; }

std::string default_source() { return VELKO_DEFAULT_SOURCE; }

UpdateResult<std::optional<OfferedUpdate>> check_for_update(const UpdateQuery& query, install::HttpAgent& agent,
                                                            const LogSink& log)
{
    if (auto st = check_endpoints(query.endpoints); !st) return tl::unexpected(std::move(st.error()));
    auto running = parse_version(query.current_version);
    if (!running) return fail(UpdateErrorKind::VersionInvalid, running.error().message());

    // Holds the error of the last endpoint that was unreachable or sent an invalid file; a later
    // valid file clears it, so the check fails with it only when no endpoint gave a file.
    std::optional<UpdateError> remembered;
    std::optional<UpdateChannelFile> file;
    for (const std::string& endpoint : query.endpoints) {
        Answer answer = ask(endpoint, query, agent);
        switch (answer.kind) {
        case Answer::NoContent: return std::optional<OfferedUpdate>();
        case Answer::NotSuccess:
            log_line(log, LogLevel::Error, "update endpoint did not respond with a successful status code");
            continue;
        case Answer::Unreachable:
            log_line(log, LogLevel::Error, fmt::format("failed to check for updates: {}", answer.body_or_error));
            remembered = UpdateError{UpdateErrorKind::HttpClient, std::move(answer.body_or_error)};
            continue;
        case Answer::Unreadable: return fail(UpdateErrorKind::HttpClient, std::move(answer.body_or_error));
        case Answer::Document: break;
        }
        // A body that isn't JSON at all ends the check, while JSON that isn't a valid channel file
        // lets the next endpoint try.
        if (!nlohmann::json::accept(answer.body_or_error))
            return fail(UpdateErrorKind::HttpClient, "error decoding response body: the answer is not JSON");
        auto parsed = read_channel_file(answer.body_or_error);
        if (!parsed) {
            log_line(log, LogLevel::Error, fmt::format("failed to deserialize update response: {}", parsed.error().message()));
            remembered = UpdateError{UpdateErrorKind::DocumentInvalid, parsed.error().message()};
            continue;
        }
        file = std::move(*parsed);
        remembered.reset();
        break;
    }
    if (remembered) return tl::unexpected(std::move(*remembered));
    // Reached when every endpoint answered with a status that is not a success.
    if (!file) return fail(UpdateErrorKind::NoRelease);

    // Without a comparator, an update is any version ranking strictly above the running one, build
    // metadata included.
    const bool offered = query.comparator ? query.comparator(*running, *file)
                                          : compare_versions(file->version, *running) > 0;
    if (!offered) return std::optional<OfferedUpdate>();
    auto entry = choose_entry(*file, platform_keys(query.installer_kind));
    if (!entry) return tl::unexpected(std::move(entry.error()));

    OfferedUpdate offer;
    offer.version = file->version.text();
    offer.current_version = running->text();
    offer.notes = file->notes;
    offer.date = file->pub_date;
    offer.download_url = std::move(entry->url);
    offer.signature = std::move(entry->signature);
    // The check's timeout carries over; run_update_check replaces it with the download timeout.
    offer.timeout = query.timeout;
    offer.settings = query.settings;
    offer.app_name = query.app_name;
    offer.program_args = query.program_args;
    return std::optional<OfferedUpdate>(std::move(offer));
}

} // namespace velko::update
