#pragma once

#include "velko/base/error.hpp"
#include "velko/manifest/records.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velko::manifest {

struct FileDigest {
    std::string sha256; // 64 lowercase hex digits
    uint64_t size = 0;  // bytes read, the same bytes the digest covers
};

// The SHA-256 of a file's content. Fails with the system's own error, without a context line; a
// path naming anything but a regular file fails at once, unread (platform::open_for_reading).
Result<FileDigest> sha256_file(const std::filesystem::path& path);
// The same of a file already open for reading, from where it stands to its end.
Result<FileDigest> sha256_open_file(int fd);

std::string hex_lower(const std::array<unsigned char, 32>& bytes);

// Where a blob lies under a content source: "blobs/<first two key characters>/<key>.zip".
std::string blob_path(const Blob& blob);

} // namespace velko::manifest
