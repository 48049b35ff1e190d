/*
 * Hashes file content with OpenSSL's SHA-256, writes digests as lowercase hex and maps blob keys
 * to their place under a content source. sha256_file opens the path and hands the descriptor to
 * sha256_open_file, which reads it to its end in fixed chunks.
 */
#include "velko/manifest/hash.hpp"

#include "velko/platform/fs.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace velko::manifest {
namespace {

// One mebibyte per read, held on the heap rather than the stack.
constexpr size_t kChunk = 1 << 20;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

std::string hex_lower(const std::array<unsigned char, 32>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < 32; ++i) {
        // High nibble first, so byte 0x3C becomes "3c".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return out;
}

Result<FileDigest> sha256_file(const std::filesystem::path& path)
{
    const platform::UniqueFd file = TRY(platform::open_for_reading(path));
    return sha256_open_file(file.get());
}

Result<FileDigest> sha256_open_file(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Fails when OpenSSL can't allocate or set up a SHA-256 context.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("SHA-256 is not available");
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    uint64_t count = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kChunk);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            return Error::os_errno(errno);
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
        // The size counts exactly the bytes fed to the digest.
        count += static_cast<uint64_t>(n);
    }
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    return FileDigest{hex_lower(digest), count};
}

std::string blob_path(const Blob& blob)
{
    // Keys reaching here have passed release validation; a shorter one still yields a path
    // rather than reading past its end.
    return "blobs/" + blob.key.substr(0, 2) + "/" + blob.key + ".zip";
}

} // namespace velko::manifest
