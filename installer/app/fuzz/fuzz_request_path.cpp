// Request addresses, on the program's own origin and off it, against a small table of embedded files.
#include "velko/host/config.hpp"
#include "velko/host/embedded.hpp"

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Table {
    std::string blob;
    std::vector<velko::host::EmbeddedFile> files;
    std::vector<std::string_view> hashes{"'sha256-AAAA'"};
};

Table make_table()
{
    static const char* const keys[] = {"/a.html", "/assets/x.js", "/docs/index.html", "/index.html"};
    static const char* const contents[] = {"<html>a</html>", "export const x = 1;", "<html>docs</html>",
                                           "<!doctype html><html></html>"};
    Table t;
    for (size_t i = 0; i < 4; ++i) {
        const std::string content = contents[i];
        std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
        size_t n = out.size();
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const uint8_t*>(content.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
        t.files.push_back({keys[i], t.blob.size(), n, content.size()});
        t.blob.append(out, 0, n);
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Table table = make_table();
    const velko::host::FrontendFiles files(velko::host::EmbeddedAssets{
        reinterpret_cast<const unsigned char*>(table.blob.data()), table.files, table.hashes});
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Any path on the own origin is answered: the start document ends every fallback chain.
    if (!velko::host::serve_address(files, std::string(velko::host::OWN_ORIGIN) + "/" + std::string(input),
                                    velko::host::RELEASE_POLICY))
        __builtin_trap();
    // The input as a whole address: answered exactly when it lies on the own origin.
    if (velko::host::serve_address(files, input, velko::host::RELEASE_POLICY).has_value() !=
        velko::host::is_own_origin(input))
        __builtin_trap();
    return 0;
}
