#include "velko/platform/loopback.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace velko::platform;
using namespace std::chrono_literals;

namespace {

// A listening socket on a free loopback port.
struct Listener {
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

TEST(Loopback, WritesEverythingAndReadsOnce)
{
    Listener listener;
    std::string received;
    std::thread server([&] {
        const int client = ::accept(listener.fd, nullptr, nullptr);
        char buf[64];
        ssize_t n;
        while (received.size() < 100000 && (n = ::recv(client, buf, sizeof buf, 0)) > 0) received.append(buf, n);
        (void)::send(client, "reply", 5, 0);
        ::close(client);
    });
    auto conn = LoopbackConnection::connect(listener.port, 2s);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->set_write_timeout(2s));
    ASSERT_TRUE(conn->set_read_timeout(10s));
    const std::string payload(100000, 'x');
    ASSERT_TRUE(conn->write_all(payload));
    auto reply = conn->read_some(256);
    server.join();
    EXPECT_EQ(received, payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "reply");
}

TEST(Loopback, NobodyListeningIsRefusedAtOnce)
{
    uint16_t port;
    {
        Listener gone; // a port that was free a moment ago, now closed
        port = gone.port;
    }
    auto conn = LoopbackConnection::connect(port, 2s);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code(), std::errc::connection_refused);
}

TEST(Loopback, ASilentPeerEndsTheReadAtItsTimeOut)
{
    Listener listener; // the kernel accepts the connection; nobody ever answers
    auto conn = LoopbackConnection::connect(listener.port, 2s);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->set_read_timeout(50ms));
    auto reply = conn->read_some(256);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), std::errc::timed_out);
}

TEST(Loopback, WritingToAClosedPeerFailsWithoutSignal)
{
    Listener listener;
    auto conn = LoopbackConnection::connect(listener.port, 2s);
    ASSERT_TRUE(conn);
    ::close(::accept(listener.fd, nullptr, nullptr));
    // The first writes may still be taken in; the reset comes back as an error, never SIGPIPE.
    velko::Status written = velko::ok();
    for (int i = 0; i < 100 && written; ++i) written = conn->write_all(std::string(65536, 'x'));
    EXPECT_FALSE(written);
}

} // namespace
