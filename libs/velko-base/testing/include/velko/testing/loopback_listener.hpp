#pragma once
// A listening TCP socket on a free port of 127.0.0.1, for tests of what a client sends. The kernel
// accepts connections into its backlog even when the test never calls accept.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace velko::testing {

class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    // Accepts one connection and reads it until `end` has arrived, the peer closes or `limit`
    // bytes came; then sends `reply` and closes.
    std::string receive(std::string_view end, size_t limit = 1 << 20, std::string_view reply = {})
    {
        const int client = ::accept(fd_, nullptr, nullptr);
        std::string bytes;
        char buf[4096];
        ssize_t n;
        while ((end.empty() || bytes.find(end) == std::string::npos) && bytes.size() < limit &&
               (n = ::recv(client, buf, sizeof buf, 0)) > 0)
            bytes.append(buf, static_cast<size_t>(n));
        if (!reply.empty()) (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
        return bytes;
    }

    // A port on which nobody listens (free a moment ago).
    static uint16_t closed_port()
    {
        LoopbackListener gone;
        return gone.port();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace velko::testing
