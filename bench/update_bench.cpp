// Verifies a minisign signature over a file as the update component does, for
// bench/groups/update.sh: update_bench verify <file> <signature file> <public-key file>
#include "velko/platform/fs.hpp"
#include "velko/update/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5 || std::string(argv[1]) != "verify") {
        std::fprintf(stderr, "usage: update_bench verify <file> <signature> <public key>\n");
        return 2;
    }
    auto sig_text = velko::platform::read_file(argv[3]);
    auto key_text = velko::platform::read_file(argv[4]);
    if (!sig_text || !key_text) return 2;
    auto sig = velko::update::read_signature(*sig_text);
    auto key = velko::update::read_public_key(*key_text);
    if (!sig || !key) return 2;
    // The file read in pieces as minisign reads it, 64 KiB at a time: mapping 256 MiB costs a
    // page-table entry per page, which would measure the kernel rather than the check, and a piece
    // larger than the processor's cache is hashed from memory rather than from the cache.
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    velko::update::MinisignVerifier verifier(*key, *sig);
    std::string buffer(64 << 10, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) return 2;
        if (n == 0) break;
        verifier.update({buffer.data(), static_cast<size_t>(n)});
    }
    ::close(fd);
    auto verified = verifier.finish();
    if (!verified) {
        std::fprintf(stderr, "%s\n", verified.error().message().c_str());
        return 1;
    }
    std::puts("Signature and comment signature verified");
    return 0;
}
