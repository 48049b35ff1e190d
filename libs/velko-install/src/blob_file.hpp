#pragma once
// The destination side of a blob transfer, shared by both kinds of source.

#include "velko/base/error.hpp"
#include "velko/platform/fs.hpp"

#include <cstdint>
#include <string_view>

namespace velko::install::detail {

// One read or write of a blob transfer moves at most this much.
inline constexpr size_t kChunkSize = 262'144;

class BlobFile {
public:
    // Append keeps a partial download (a regular file must be there); otherwise the file starts
    // empty, made anew in place of whatever held its name.
    Status open(const char* path, bool append)
    {
        fd_ = platform::UniqueFd();
        fd_ = TRY(platform::open_own_file_for_writing(path, append));
        return ok();
    }

    Status write_all(std::string_view bytes) { return platform::write_all(fd_.get(), bytes); }
    Status close() { return fd_.close(); }

private:
    platform::UniqueFd fd_;
};

} // namespace velko::install::detail
