// Verifies a minisign signature over a file as the update component does, for
// bench/groups/update.sh: update_bench verify <file> <signature file> <public-key file>
#include "velko/platform/fs.hpp"
#include "velko/update/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    // The file in memory, as a download holds it, without a copy out of the page cache.
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 2;
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (size != 0 && map == MAP_FAILED) return 2;
    auto verified = velko::update::verify_minisign(*key, *sig, {static_cast<const char*>(map), size});
    if (!verified) {
        std::fprintf(stderr, "%s\n", verified.error().message().c_str());
        return 1;
    }
    std::puts("Signature and comment signature verified");
    return 0;
}
