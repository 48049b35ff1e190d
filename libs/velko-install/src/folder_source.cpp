/*
 * Serves releases and blobs from a folder tree under root_. load_channel follows a channel pointer
 * file to a release file, both relative to root_. download_blob copies one blob into the
 * destination through BlobFile in fixed-size chunks, reporting the running byte count to progress
 * after each write.
 */
#include "velko/install/source.hpp"

#include "blob_file.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/platform/fs.hpp"

#include <vector>

#include <unistd.h>

namespace velko::install {

namespace fs = std::filesystem;
using manifest::Release;

Result<std::optional<Release>> FolderSource::load_channel(std::string_view addon, std::string_view channel)
{
    const fs::path pointer_path = root_ / channel_pointer_path(addon, channel);
    // When the pointer file's metadata can't be read, the channel is treated as having no release
    // rather than as an error.
    if (!platform::metadata(pointer_path)) return std::optional<Release>();
    const std::string bytes = TRY(platform::read_file(pointer_path));
    const manifest::ChannelPointer pointer =
        TRY(Result<manifest::ChannelPointer>(manifest::read_channel_pointer(bytes))
                .context("parsing {}", platform::display(pointer_path)));
    return std::optional<Release>(TRY(read_release_file(root_ / pointer.release)));
}

// One attempt and no size check: a local copy has nothing to resume, and the caller verifies the
// archive anyway. Cancellation is seen through `progress`, since local reads don't stall.
Result<Downloaded> FolderSource::download_blob(const manifest::Blob& blob, const fs::path& destination,
                                               const DownloadProgress& progress, const CancelQuery&)
{
    const fs::path source = root_ / manifest::blob_path(blob);
    const platform::UniqueFd in =
        TRY(platform::open_for_reading(source).context("fetching {}", platform::display(source)));
    detail::BlobFile out;
    // append is false, so each call rewrites the destination from empty.
    TRY(out.open(destination.c_str(), false));
    // Reporting 0 first lets the caller cancel before any byte is read; an error from progress
    // stops the copy and leaves a partial destination.
    TRY(progress(0));
    std::vector<char> buffer(detail::kChunkSize);
    uint64_t count = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            return Error::os_errno(errno);
        }
        // A read of zero bytes is the end of the source.
        if (n == 0) break;
        TRY(out.write_all({buffer.data(), static_cast<size_t>(n)}));
        count += static_cast<uint64_t>(n);
        TRY(progress(count));
    }
    // Closed explicitly so a close failure reaches the caller.
    TRY(out.close());
    return Downloaded{};
}

} // namespace velko::install
