#include "velko/install/http.hpp"

#include "velko/base/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace velko::install {

namespace detail {
// The public web roots, turned into this array from the build machine's certificate bundle.
extern const unsigned char root_certificates[];
extern const std::size_t root_certificates_size;
} // namespace detail

namespace {

constexpr long kBufferSize = 262'144;
// How often a transfer that sees no bytes still checks for cancellation and the body time-out.
constexpr int kPollMs = 100;

std::optional<std::string> process_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Lower case first, as curl and most tools read them; an empty value counts as unset.
std::string first_set(const HttpConfig& config, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        auto value = config.env ? config.env(name) : process_env(name);
        if (value && !value->empty()) return *value;
    }
    return {};
}

struct Proxies {
    std::string http;
    std::string https;
    std::string no_proxy;
};

Proxies read_proxies(const HttpConfig& config)
{
    return {first_set(config, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}),
            first_set(config, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
            first_set(config, {"no_proxy", "NO_PROXY"})};
}

std::string_view trim_header_value(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

std::optional<uint64_t> parse_length(std::string_view value)
{
    value = trim_header_value(value);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (c < '0' || c > '9' || n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// curl follows any 3xx answer whose Location has a value, whatever the code, so every such head
// is a step on the way; taking one for the answer would restart a resumed file before the real one.
bool is_redirect(long status) { return status / 100 == 3; }

// curl ignores a Location header without a value, and so must the test for a followed answer.
// Its blanks are those of C's isspace, the vertical tab and form feed among them.
bool has_value(std::string_view header_value)
{
    return header_value.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos;
}

// Whether a Transfer-Encoding value ends in chunked: curl then reads the body in chunks.
bool names_chunked(std::string_view value)
{
    const size_t end = value.find_last_not_of(" \t\r\n");
    return end != std::string_view::npos && ends_with_ascii_ci(value.substr(0, end + 1), "chunked");
}

// One GET in flight: the state the curl callbacks share with the polling loop.
struct Exchange {
    Exchange(const TransferHooks& h, const HttpConfig& c) : hooks(h), config(c) {}
    const TransferHooks& hooks;
    const HttpConfig& config;
    long status = 0;
    bool has_location = false;
    std::optional<uint64_t> content_length;
    std::optional<ContentRange> content_range;
    bool chunked = false;
    bool head_done = false;
    std::chrono::steady_clock::time_point head_time;
    std::optional<TransferFailure> failure;

    void fail(Error error, long failed_status = 0)
    {
        failure = TransferFailure{std::move(error), failed_status, head_done && failed_status == 0};
    }

    // Returns false to end the transfer.
    bool header_line(std::string_view line)
    {
        if (line.starts_with("HTTP/")) {
            const auto space = line.find(' ');
            status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
            has_location = false;
            content_length.reset();
            content_range.reset();
            chunked = false;
            return true;
        }
        if (line.size() > 9 && equals_ascii_ci(line.substr(0, 9), "location:") && has_value(line.substr(9)))
            has_location = true;
        if (line.size() > 15 && equals_ascii_ci(line.substr(0, 15), "content-length:"))
            content_length = parse_length(line.substr(15));
        if (line.size() > 14 && equals_ascii_ci(line.substr(0, 14), "content-range:"))
            content_range = parse_content_range(line.substr(14));
        if (line.size() > 18 && equals_ascii_ci(line.substr(0, 18), "transfer-encoding:"))
            chunked = names_chunked(line.substr(18));
        if (line != "\r\n" && line != "\n") return true;
        // The end of a head: interim answers and redirects curl follows are not the response.
        if (status / 100 == 1 || (is_redirect(status) && has_location)) return true;
        head_done = true;
        head_time = std::chrono::steady_clock::now();
        if (status >= 400) {
            fail(Error::msg("http status: {}", status), status);
            return false;
        }
        if (hooks.on_length) hooks.on_length(content_length);
        if (hooks.on_delimited) hooks.on_delimited(content_length.has_value() || chunked);
        if (hooks.on_content_range) hooks.on_content_range(content_range);
        if (hooks.on_head) {
            if (auto st = hooks.on_head(status); !st) {
                fail(std::move(st.error()));
                return false;
            }
        }
        return true;
    }

    bool body(std::string_view chunk)
    {
        if (config.body_received) config.body_received(chunk.size());
        if (!head_done || !hooks.on_body) return true;
        if (auto st = hooks.on_body(chunk); !st) {
            fail(std::move(st.error()));
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    const size_t n = size * count;
    return static_cast<Exchange*>(user)->header_line({data, n}) ? n : 0;
}

size_t on_write(char* data, size_t size, size_t count, void* user)
{
    const size_t n = size * count;
    return static_cast<Exchange*>(user)->body({data, n}) ? n : 0;
}

// An idle easy handle with the multi handle whose connection cache keeps its connections open.
// libcurl does not support one connection cache shared by concurrent threads, so connections are
// reused through a pool of these instead; names and TLS sessions live in the share handle.
struct PooledHandle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

} // namespace

std::optional<ContentRange> parse_content_range(std::string_view value)
{
    value = trim_header_value(value);
    if (value.size() < 6 || !equals_ascii_ci(value.substr(0, 6), "bytes ")) return std::nullopt;
    value.remove_prefix(6);
    // parse_length takes blanks around a number, which the range has none of.
    if (value.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    const auto first = parse_length(value.substr(0, dash));
    const auto last = parse_length(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = value.substr(slash + 1);
    if (total == "*") return range;
    range.total = parse_length(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
    return range;
}

struct HttpAgent::Impl {
    HttpConfig config;
    Proxies proxies;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex pool_lock;
    std::vector<PooledHandle> pool;

    PooledHandle acquire()
    {
        {
            std::lock_guard lock(pool_lock);
            if (!pool.empty()) {
                PooledHandle h = pool.back();
                pool.pop_back();
                return h;
            }
        }
        return {curl_multi_init(), curl_easy_init()};
    }

    void release(PooledHandle h)
    {
        std::lock_guard lock(pool_lock);
        pool.push_back(h);
    }

    void configure(CURL* easy, const std::string& url, uint64_t range_from, Exchange& ex, char* errbuf);
    tl::expected<void, TransferFailure> run(PooledHandle h, Exchange& ex, const char* errbuf);
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<HttpAgent::Impl*>(user)->share_locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user)
{
    static_cast<HttpAgent::Impl*>(user)->share_locks[data].unlock();
}

} // namespace

HttpAgent::HttpAgent(HttpConfig config) : impl_(std::make_unique<Impl>())
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    impl_->config = std::move(config);
    impl_->proxies = read_proxies(impl_->config);
    impl_->share = curl_share_init();
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpAgent::~HttpAgent()
{
    for (PooledHandle h : impl_->pool) {
        curl_easy_cleanup(h.easy);
        curl_multi_cleanup(h.multi);
    }
    curl_share_cleanup(impl_->share);
}

const HttpConfig& HttpAgent::config() const { return impl_->config; }

void HttpAgent::sleep(std::chrono::seconds duration) const
{
    if (impl_->config.sleep)
        impl_->config.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

void HttpAgent::Impl::configure(CURL* easy, const std::string& url, uint64_t range_from, Exchange& ex, char* errbuf)
{
    curl_easy_reset(easy);
    const bool https = url.starts_with("https://");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "velko-installer/0.1.0");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Content fetched over https is run later, so it is never downgraded to plain http on the way.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    // Set explicitly, so curl reads no proxy variables of its own; an empty text means none.
    curl_easy_setopt(easy, CURLOPT_PROXY, ex.hooks.direct ? "" : (https ? proxies.https : proxies.http).c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxies.no_proxy.c_str());
    // A proxy tunnel's own answer must not look like the response head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Only the roots carried in the program count, never the system's store.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_blob roots{};
    if (config.root_certificates.empty())
        roots = {const_cast<unsigned char*>(detail::root_certificates), detail::root_certificates_size,
                 CURL_BLOB_NOCOPY};
    else
        roots = {config.root_certificates.data(), config.root_certificates.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    if (range_from > 0) {
        const std::string range = fmt::format("{}-", range_from);
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str()); // curl copies the text
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
}

// Drives the transfer itself rather than through curl_easy_perform, so cancellation and the body
// time-out are checked at least every kPollMs even while the server sends nothing.
tl::expected<void, TransferFailure> HttpAgent::Impl::run(PooledHandle h, Exchange& ex, const char* errbuf)
{
    curl_multi_add_handle(h.multi, h.easy);
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(h.multi, &running); mc != CURLM_OK) {
            ex.fail(Error(curl_multi_strerror(mc)));
            break;
        }
        if (running == 0) break;
        if (ex.hooks.cancelled && *ex.hooks.cancelled && (*ex.hooks.cancelled)()) {
            ex.fail(Error::cancelled());
            break;
        }
        if (ex.hooks.deadline && std::chrono::steady_clock::now() > *ex.hooks.deadline) {
            ex.fail(Error("timeout: request"));
            break;
        }
        if (!ex.hooks.deadline && ex.head_done && std::chrono::steady_clock::now() - ex.head_time > config.body_timeout) {
            ex.fail(Error("timeout: receive body"));
            break;
        }
        curl_multi_poll(h.multi, nullptr, 0, kPollMs, nullptr);
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    // Removing a handle mid-transfer closes its connection, so an aborted body never leaks into
    // the next request.
    curl_multi_remove_handle(h.multi, h.easy);
    if (ex.failure) return tl::unexpected(std::move(*ex.failure));
    if (result == CURLE_OK) return {};
    if (result == CURLE_OPERATION_TIMEDOUT) ex.fail(Error("timeout: connect"));
    else ex.fail(Error(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result)));
    return tl::unexpected(std::move(*ex.failure));
}

tl::expected<void, TransferFailure> HttpAgent::get(const std::string& url, uint64_t range_from,
                                                   const TransferHooks& hooks)
{
    Exchange ex(hooks, impl_->config);
    char errbuf[CURL_ERROR_SIZE] = {};
    PooledHandle h = impl_->acquire();
    if (h.multi == nullptr || h.easy == nullptr) {
        curl_easy_cleanup(h.easy);
        curl_multi_cleanup(h.multi);
        return tl::unexpected(TransferFailure{Error("could not start an HTTP transfer")});
    }
    impl_->configure(h.easy, url, range_from, ex, errbuf);
    curl_slist* headers = nullptr;
    if (!hooks.accept.empty()) {
        headers = curl_slist_append(nullptr, ("Accept: " + hooks.accept).c_str());
        curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, headers);
    }
    auto outcome = impl_->run(h, ex, errbuf);
    curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    impl_->release(h);
    return outcome;
}

HttpAgent& http_agent()
{
    static HttpAgent agent;
    return agent;
}

Result<std::optional<std::string>> http_get(std::string_view base, std::string_view path, HttpAgent& agent,
                                            std::optional<std::chrono::milliseconds> time_limit)
{
    const std::string url = fmt::format("{}/{}", base, path);
    const uint64_t limit = agent.config().document_limit;
    std::string body;
    TransferHooks hooks;
    if (time_limit) hooks.deadline = std::chrono::steady_clock::now() + *time_limit;
    // Room for the announced length at once (within the limit): a release of megabytes would
    // otherwise be copied several times as it grows.
    hooks.on_length = [&](std::optional<uint64_t> length) {
        if (length) body.reserve(static_cast<size_t>(std::min(*length, limit)));
    };
    hooks.on_body = [&](std::string_view chunk) -> Status {
        if (chunk.size() > limit - body.size())
            return Error::msg("the response body is larger than request limit: {}", limit);
        body.append(chunk);
        return ok();
    };
    auto outcome = agent.get(url, 0, hooks);
    if (outcome) return std::optional<std::string>(std::move(body));
    TransferFailure& failure = outcome.error();
    if (failure.status == 404) return std::optional<std::string>();
    if (failure.in_body) return std::move(failure.error);
    return std::move(failure.error).context("downloading {}", url);
}

} // namespace velko::install
