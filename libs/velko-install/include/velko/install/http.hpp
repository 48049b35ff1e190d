#pragma once
// The process's one HTTP agent and the plain document read on top of it.

#include "velko/base/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko::install {

// Asked while a transfer runs, even when no bytes flow, so a silent server can't hold an install.
using CancelQuery = std::function<bool()>;

// Everything about the agent that tests replace; the defaults are the program's own settings.
struct HttpConfig {
    std::chrono::milliseconds connect_timeout{15'000};
    // The whole response body, counted from the moment its head has arrived.
    std::chrono::milliseconds body_timeout{60'000};
    // Most a document read keeps in memory (and most a gzip release may grow to).
    uint64_t document_limit = 268'435'456;
    // PEM roots the server certificate must chain to; empty means the set built into the program.
    std::string root_certificates;
    // The wait between download attempts; empty means really sleeping.
    std::function<void(std::chrono::seconds)> sleep;
    // Where the proxy variables come from; empty means the process environment.
    std::function<std::optional<std::string>(const char* name)> env;
    // Told the size of every piece of a response body as it comes in, before anything is done with
    // it; empty in the program, and tests count with it what a transfer took from the server.
    std::function<void(size_t bytes)> body_received;
};

// What a Content-Range header names of a partial answer: the bytes `first` to `last` of a file of
// `total` bytes, the total absent where the server wrote "*".
struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> total;
    bool operator==(const ContentRange&) const = default;
};

// One byte range ("bytes 100-199/1000" or "bytes 100-199/*"); absent for anything else, an
// unsatisfied range ("bytes */1000") and a range that ends before it starts or past its total
// included.
std::optional<ContentRange> parse_content_range(std::string_view value);

// How a transfer went wrong, with what the callers need to pick their context line.
struct TransferFailure {
    Error error;
    long status = 0;      // the HTTP status when the server answered 400 or above, else 0
    bool in_body = false; // the failure came while the final response's body was being read
};

// What one GET does with the final response; either hook may end the transfer with an error.
struct TransferHooks {
    std::function<Status(long status)> on_head;
    std::function<Status(std::string_view chunk)> on_body;
    const CancelQuery* cancelled = nullptr;
    // The final response's Content-Length, absent when missing or not a number; told before on_head.
    std::function<void(std::optional<uint64_t> length)> on_length;
    // Whether the final response marks where its body ends, by a Content-Length or in chunks; told
    // before on_head. Without either, only closing the connection ends the body, and a transfer that
    // succeeds may still have been cut.
    std::function<void(bool delimited)> on_delimited;
    // The final response's Content-Range, absent when missing or not one byte range; told before
    // on_head.
    std::function<void(std::optional<ContentRange> range)> on_content_range;
    // The Accept header; curl's "*/*" when empty.
    std::string accept;
    // A limit on the whole request, its body included; when set it replaces the body time-out.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Straight to the server, whatever the proxy variables say.
    bool direct = false;
};

class HttpAgent {
public:
    explicit HttpAgent(HttpConfig config = {});
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    const HttpConfig& config() const;
    // A plain GET; `range_from` above 0 asks for the bytes from there on. Answers 400 and above
    // are failures carrying the status; redirects are followed.
    tl::expected<void, TransferFailure> get(const std::string& url, uint64_t range_from, const TransferHooks& hooks);
    void sleep(std::chrono::seconds duration) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The shared agent of the process, built on first use.
HttpAgent& http_agent();

// The whole body of "{base}/{path}"; absent when the server answers 404. A time limit bounds the
// whole request, waiting for the answer included.
Result<std::optional<std::string>> http_get(std::string_view base, std::string_view path,
                                            HttpAgent& agent = http_agent(),
                                            std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

} // namespace velko::install
