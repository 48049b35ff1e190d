#include "velko/update/download.hpp"

namespace velko::update {

namespace {

// Room for `size` more bytes, doubling as a string would but never past `bound`, so a body just
// under the bound does not make the buffer twice as large.
void make_room(std::string& bytes, size_t size, uint64_t bound)
{
    const size_t needed = bytes.size() + size;
    if (needed <= bytes.capacity()) return;
    // A fresh string: reserve() on this one would at least double it, past the bound.
    std::string bigger;
    bigger.reserve(static_cast<size_t>(std::min<uint64_t>(std::max(needed, bytes.capacity() * 2), bound)));
    bigger.append(bytes);
    bytes.swap(bigger);
}

} // namespace

UpdateResult<VerifiedInstaller> download_update(const OfferedUpdate& offer, install::HttpAgent& agent,
                                                const ChunkProgress& progress, uint64_t max_bytes)
{
    std::string bytes;
    std::optional<uint64_t> total;
    long bad_status = 0;
    bool too_large = false;
    install::TransferHooks hooks;
    hooks.accept = "application/octet-stream";
    hooks.deadline = std::chrono::steady_clock::now() + offer.timeout;
    hooks.direct = true;
    hooks.on_length = [&](std::optional<uint64_t> length) { total = length; };
    hooks.on_head = [&](long status) -> Status {
        if (status < 200 || status > 299) {
            bad_status = status;
            return Error("not a success");
        }
        if (total && *total > max_bytes) {
            too_large = true;
            return Error::msg("the installer is larger than the limit of {} bytes", max_bytes);
        }
        if (total) bytes.reserve(*total);
        return ok();
    };
    hooks.on_body = [&](std::string_view chunk) -> Status {
        // Held in memory until verified, so the size is bounded before anything is kept.
        if (chunk.size() > max_bytes - bytes.size()) {
            too_large = true;
            return Error::msg("the installer is larger than the limit of {} bytes", max_bytes);
        }
        if (total && chunk.size() > *total - bytes.size())
            return Error::msg("the server sent more than the {} bytes it announced", *total);
        if (progress) progress(chunk.size(), total);
        make_room(bytes, chunk.size(), max_bytes);
        bytes.append(chunk);
        return ok();
    };
    auto outcome = agent.get(offer.download_url, 0, hooks);
    if (!outcome) {
        // Trying again can't make the file smaller.
        if (too_large) return fail(UpdateErrorKind::InstallerTooLarge, outcome.error().error.message());
        const long status = outcome.error().status != 0 ? outcome.error().status : bad_status;
        if (status != 0)
            return fail(UpdateErrorKind::DownloadFailed, fmt::format("`Download request failed with status: {}`", status));
        return fail(UpdateErrorKind::HttpClient, outcome.error().error.message());
    }
    return verify_update(std::move(bytes), offer.signature, offer.settings.public_key, offer.version,
                         offer.settings.require_signed_version);
}

} // namespace velko::update
