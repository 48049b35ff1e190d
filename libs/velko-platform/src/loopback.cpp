#include "velko/platform/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velko::platform {
namespace {

// A negative time-out becomes 0, which makes poll return at once; passing -1 through would make
// poll wait without limit.
int poll_ms(std::chrono::milliseconds timeout)
{
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
}

Status set_timeout(int fd, int option, std::chrono::milliseconds timeout)
{
    timeval tv{};
    // Example: 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return Error::os_errno(errno);
    return ok();
}

// Waits for a non-blocking connect to finish within the time-out.
Status finish_connect(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, poll_ms(timeout));
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return Error::os_errno(errno);
    // poll returning 0 means no readiness before the time-out ran out.
    if (rc == 0) return Error::os_errno(ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    // Writability alone doesn't mean success; SO_ERROR holds the connect's outcome, such as a
    // refused connection.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Error::os_errno(errno);
    if (err != 0) return Error::os_errno(err);
    return ok();
}

} // namespace

Result<LoopbackConnection> LoopbackConnection::connect(uint16_t port, std::chrono::milliseconds timeout)
{
    // Non-blocking so that connect returns EINPROGRESS instead of blocking, letting the time-out
    // apply.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error::os_errno(errno);
    // conn owns fd from here, so every early return below closes it.
    LoopbackConnection conn(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return Error::os_errno(errno);
        TRY(finish_connect(fd, timeout));
    }
    // Back to blocking: reads and writes wait up to their own time-outs (SO_RCVTIMEO/SO_SNDTIMEO).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Error::os_errno(errno);
    return conn;
}

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
{
}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept
{
    // Without this check, self-assignment would close fd_ and then keep the closed number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackConnection::~LoopbackConnection()
{
    if (fd_ >= 0) ::close(fd_);
}

Status LoopbackConnection::set_write_timeout(std::chrono::milliseconds timeout)
{
    return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Status LoopbackConnection::set_read_timeout(std::chrono::milliseconds timeout)
{
    return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

Status LoopbackConnection::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // With SO_SNDTIMEO set, an expired send fails with EAGAIN; it is reported as ETIMEDOUT.
        if (n < 0) return Error::os_errno(errno == EAGAIN ? ETIMEDOUT : errno);
        if (n == 0) return Error("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

Result<std::string> LoopbackConnection::read_some(size_t max)
{
    std::string buf(max, '\0');
    ssize_t n;
    do n = ::recv(fd_, buf.data(), buf.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return Error::os_errno(errno == EAGAIN ? ETIMEDOUT : errno);
    // n == 0 means the peer closed, which gives an empty string rather than an error.
    buf.resize(static_cast<size_t>(n));
    return buf;
}

} // namespace velko::platform
