/*
 * Caches release manifests for the overview in two layers, each behind its own mutex. Channel
 * pointers expire after kPointerLifetime by the injected clock, while releases are keyed by path
 * and don't expire. fetch_release_cached uses these caches only for HTTP sources; other sources
 * load the channel directly on every call.
 */
#include "velko/app/release_cache.hpp"

#include "velko/install/source.hpp"

#include <fmt/format.h>

namespace velko::app {

OverviewCaches::OverviewCaches(MonotonicClock clock) : clock_(std::move(clock)) {}

std::optional<OverviewCaches::PointerEntry> OverviewCaches::pointer(const std::string& key) const
{
    std::lock_guard lock(pointers_mutex_);
    const auto it = pointers_.find(key);
    if (it == pointers_.end()) return std::nullopt;
    return it->second;
}

void OverviewCaches::put_pointer(const std::string& key, PointerEntry entry)
{
    std::lock_guard lock(pointers_mutex_);
    pointers_.insert_or_assign(key, std::move(entry));
}

SharedRelease OverviewCaches::release(const std::string& key) const
{
    std::lock_guard lock(releases_mutex_);
    const auto it = releases_.find(key);
    return it == releases_.end() ? nullptr : it->second;
}

void OverviewCaches::put_release(const std::string& key, SharedRelease release)
{
    std::lock_guard lock(releases_mutex_);
    releases_.insert_or_assign(key, std::move(release));
}

OverviewCaches& overview_caches()
{
    static OverviewCaches caches;
    return caches;
}

Result<SharedRelease> fetch_release_cached(OverviewCaches& caches, std::string_view source, std::string_view addon,
                                           std::string_view channel, bool fresh, install::HttpAgent& agent)
{
    if (!install::is_http_source(source)) {
        auto release = TRY(install::open_source(source, agent)->load_channel(addon, channel));
        // A channel with no release gives an empty pointer, not an error.
        if (!release) return SharedRelease();
        return std::make_shared<const manifest::Release>(std::move(*release));
    }

    // Keys keep the texts as given: two spellings of one address are two entries.
    const std::string pointer_key = fmt::format("{}|{}|{}", source, addon, channel);
    std::optional<std::string> release_path;
    bool have_pointer = false;
    // fresh skips reading the cached pointer, but the pointer fetched below is still stored.
    if (!fresh) {
        if (auto entry = caches.pointer(pointer_key)) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(caches.now() - entry->fetched);
            if (age < kPointerLifetime) {
                release_path = std::move(entry->release);
                have_pointer = true;
            }
        }
    }
    if (!have_pointer) {
        auto pointer = TRY(install::fetch_channel_pointer(source, addon, channel, agent));
        if (pointer) release_path = std::move(pointer->release);
        // A channel without a pointer is stored too, as an empty release path, so repeated checks
        // within the lifetime don't fetch it again.
        caches.put_pointer(pointer_key, {caches.now(), release_path});
    }
    if (!release_path) return SharedRelease();

    const std::string release_key = fmt::format("{}|{}", source, *release_path);
    // A release path fetched before is reused whatever its age; only the pointer expires, so a
    // changed channel is seen once it points at a new path.
    if (SharedRelease hit = caches.release(release_key)) return hit;
    auto release = TRY(install::fetch_release(source, *release_path, agent));
    // Unlike a missing channel, a pointer to a missing release is an error, and nothing is cached
    // for it.
    if (!release) return Error::msg("the {} channel points at {}, which is missing", channel, *release_path);
    auto shared = std::make_shared<const manifest::Release>(std::move(*release));
    caches.put_release(release_key, shared);
    return shared;
}

} // namespace velko::app
