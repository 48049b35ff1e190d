#pragma once
// The two process-wide caches that keep the overview from asking an HTTP(S) content server for
// every add-on on every refresh: channel pointers for a minute, releases for the life of the
// process. A folder source is read afresh each time and never cached.

#include "velko/base/error.hpp"
#include "velko/install/http.hpp"
#include "velko/manifest/records.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velko::app {

using SharedRelease = std::shared_ptr<const manifest::Release>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class OverviewCaches {
public:
    struct PointerEntry {
        std::chrono::steady_clock::time_point fetched;
        std::optional<std::string> release; // absent: the channel has no pointer
    };

    explicit OverviewCaches(MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });

    std::chrono::steady_clock::time_point now() const { return clock_(); }

    // Each call takes only its own map's mutex, and only for the lookup or the insertion.
    std::optional<PointerEntry> pointer(const std::string& key) const;
    void put_pointer(const std::string& key, PointerEntry entry);
    SharedRelease release(const std::string& key) const;
    void put_release(const std::string& key, SharedRelease release);

private:
    MonotonicClock clock_;
    mutable std::mutex pointers_mutex_;
    std::map<std::string, PointerEntry> pointers_;
    mutable std::mutex releases_mutex_;
    std::map<std::string, SharedRelease> releases_;
};

// The caches of this process.
OverviewCaches& overview_caches();

// A channel pointer entry is used while its age in whole seconds is below this.
inline constexpr std::chrono::seconds kPointerLifetime{60};

// The release the channel points at; null when the channel has no pointer. For an HTTP(S) source
// the pointer comes from the cache while it is younger than a minute (unless `fresh`) and the
// release from the cache whenever it was fetched before; errors are the source's own.
Result<SharedRelease> fetch_release_cached(OverviewCaches& caches, std::string_view source, std::string_view addon,
                                           std::string_view channel, bool fresh,
                                           install::HttpAgent& agent = install::http_agent());

} // namespace velko::app
