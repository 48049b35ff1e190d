#pragma once
// The destination side of a blob transfer, shared by both kinds of source.

#include "velko/base/error.hpp"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace velko::install::detail {

// One read or write of a blob transfer moves at most this much.
inline constexpr size_t kChunkSize = 262'144;

class BlobFile {
public:
    BlobFile() = default;
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;
    ~BlobFile() { close_quietly(); }

    // Append keeps a partial download (the file must exist); otherwise the file starts empty.
    Status open(const char* path, bool append)
    {
        close_quietly();
        fd_ = append ? ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC)
                     : ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return Error::os_errno(errno);
        return ok();
    }

    Status write_all(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error::os_errno(errno);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return ok();
    }

    Status close()
    {
        if (fd_ < 0) return ok();
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0 && errno != EINTR) return Error::os_errno(errno);
        return ok();
    }

private:
    void close_quietly()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

} // namespace velko::install::detail
