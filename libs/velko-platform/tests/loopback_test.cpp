/*
 * Checks LoopbackConnection against a test listener on the local machine: a full write answered by
 * one read, refusal when nobody listens, a read time-out from a silent peer, and a failed write to
 * a closed peer reported as an error.
 */
#include "velko/platform/loopback.hpp"

#include "velko/testing/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace velko::platform;
using namespace std::chrono_literals;

namespace {

TEST(Loopback, WritesEverythingAndReadsOnce)
{
    velko::testing::LoopbackListener listener;
    std::string received;
    // The peer reads on its own thread, since a 100000-byte write can fill the socket buffers and
    // block until someone drains them.
    std::thread server([&] { received = listener.receive({}, 100000, "reply"); });
    auto conn = LoopbackConnection::connect(listener.port(), 2s);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->set_write_timeout(2s));
    ASSERT_TRUE(conn->set_read_timeout(10s));
    const std::string payload(100000, 'x');
    ASSERT_TRUE(conn->write_all(payload));
    auto reply = conn->read_some(256);
    // Joined before the checks so that received is complete and no longer being written by the
    // thread.
    server.join();
    EXPECT_EQ(received, payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "reply");
}

TEST(Loopback, NobodyListeningIsRefusedAtOnce)
{
    auto conn = LoopbackConnection::connect(velko::testing::LoopbackListener::closed_port(), 2s);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code(), std::errc::connection_refused);
}

TEST(Loopback, ASilentPeerEndsTheReadAtItsTimeOut)
{
    velko::testing::LoopbackListener listener; // nobody ever answers
    auto conn = LoopbackConnection::connect(listener.port(), 2s);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->set_read_timeout(50ms));
    auto reply = conn->read_some(256);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), std::errc::timed_out);
}

TEST(Loopback, WritingToAClosedPeerFailsWithoutSignal)
{
    velko::testing::LoopbackListener listener;
    auto conn = LoopbackConnection::connect(listener.port(), 2s);
    ASSERT_TRUE(conn);
    ::close(::accept(listener.fd(), nullptr, nullptr));
    // The first writes may still be taken in; the reset comes back as an error, never SIGPIPE.
    velko::Status written = velko::ok();
    // Writes up to 100 chunks and stops at the first failure; a SIGPIPE would end the test process
    // under its default action.
    for (int i = 0; i < 100 && written; ++i) written = conn->write_all(std::string(65536, 'x'));
    EXPECT_FALSE(written);
}

} // namespace
