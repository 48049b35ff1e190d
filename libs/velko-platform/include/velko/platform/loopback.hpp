#pragma once
// A plain TCP connection to a program on this machine's IPv4 loopback address, with time-outs on
// connecting, writing and reading. Enough for a one-shot request; no HTTP client is involved.

#include "velko/base/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velko::platform {

class LoopbackConnection {
public:
    // Connects to 127.0.0.1:`port`, giving up after `timeout`.
    static Result<LoopbackConnection> connect(uint16_t port, std::chrono::milliseconds timeout);

    LoopbackConnection(LoopbackConnection&& other) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;
    ~LoopbackConnection();

    Status set_write_timeout(std::chrono::milliseconds timeout);
    Status set_read_timeout(std::chrono::milliseconds timeout);
    // Writes every byte; an interrupted write is repeated, a write that takes nothing fails.
    // Never raises SIGPIPE when the peer has gone.
    Status write_all(std::string_view bytes);
    // One read of up to `max` bytes: what arrived, or the error (a time-out included).
    Result<std::string> read_some(size_t max);

private:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace velko::platform
