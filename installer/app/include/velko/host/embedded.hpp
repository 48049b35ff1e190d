#pragma once
// The front end the program carries, and how the web view's requests for it are answered.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::host {

// One file of the front end: its path key ("/index.html", "/assets/...") and where its Brotli
// stream lies in the blob.
struct EmbeddedFile {
    std::string_view key;
    std::size_t offset = 0;
    std::size_t stored_size = 0;
    std::size_t size = 0; // decompressed
};

struct EmbeddedAssets {
    const unsigned char* blob = nullptr;
    std::span<const EmbeddedFile> files;             // ordered by key, byte-wise
    std::span<const std::string_view> script_hashes; // "'sha256-...'", one per script file
};

// The front end of this build, generated from installer/dist (only the desktop program links it).
EmbeddedAssets frontend_assets();

class FrontendFiles {
public:
    explicit FrontendFiles(EmbeddedAssets assets) : assets_(assets) {}

    // The decompressed file, or nothing when the key is absent or its stream is damaged.
    std::optional<std::string> lookup(std::string_view key) const;
    // The script sources a page's content policy admits: every script file's hash, then the
    // page's own list (empty for every page of this front end).
    std::vector<std::string> hash_sources(std::string_view page_key) const;

private:
    EmbeddedAssets assets_;
};

struct ServedFile {
    std::string body;
    std::string content_type;
    std::optional<std::string> content_policy; // HTML documents only
};

// Answers one request path of the program's own origin: the file, else "{path}.html",
// "{path}/index.html" and finally the start document. Nothing only when even that is missing.
std::optional<ServedFile> serve(const FrontendFiles& files, std::string_view request_path, std::string_view policy);

// Answers one request of the web view by its whole address: serve() of the address's path when
// it lies on the program's own origin, nothing for any other origin.
std::optional<ServedFile> serve_address(const FrontendFiles& files, std::string_view address, std::string_view policy);

// "%XY" becomes the byte XY; any other "%" stays. Invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view path);

// The content type of a served file: its name's ".svg", then the content's own signature, then
// the name's extension.
std::string content_type(std::string_view name, std::string_view content);

// `policy` with a script-src directive that holds 'self' and `script_sources` after its own.
std::string policy_with_scripts(std::string_view policy, std::span<const std::string> script_sources);

} // namespace velko::host
