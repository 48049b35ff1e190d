/*
 * Answers the web view's requests from the compressed front end built into the program.
 * serve_address checks the origin and cuts the query and fragment; serve percent-decodes the path,
 * tries four candidate names through FrontendFiles::lookup, which binary-searches the sorted file
 * table and decompresses the match, then picks a content type. HTML documents also get the given
 * content policy, extended by policy_with_scripts with every script file's hash.
 */
#include "velko/host/embedded.hpp"

#include "velko/host/config.hpp"
#include "velko/base/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace velko::host {

std::optional<std::string> FrontendFiles::lookup(std::string_view key) const
{
    // Binary search needs the files ordered by key; string_view comparison is byte-wise, matching
    // that order.
    const auto it = std::lower_bound(assets_.files.begin(), assets_.files.end(), key,
                                     [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    if (it == assets_.files.end() || it->key != key) return std::nullopt;
    std::string out(it->size, '\0');
    size_t decoded = out.size();
    // A zero-length output buffer must still be a valid pointer for the decoder.
    uint8_t spare = 0;
    uint8_t* dest = out.empty() ? &spare : reinterpret_cast<uint8_t*>(out.data());
    // The stored size must also equal the decompressed size exactly, or the file counts as
    // damaged.
    if (BrotliDecoderDecompress(it->stored_size, assets_.blob + it->offset, &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != it->size)
        return std::nullopt;
    return out;
}

std::vector<std::string> FrontendFiles::hash_sources(std::string_view) const
{
    // No page of this front end has hashes of its own, so every page gets the script list alone.
    return {assets_.script_hashes.begin(), assets_.script_hashes.end()};
}

namespace {

// Keeps empty parts: "a;;b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view extension(std::string_view name)
{
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : base.substr(dot + 1);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The content's own signature, where it has one this front end can hold.
std::optional<std::string> sniffed_type(std::string_view content)
{
    if (content.starts_with("wOFF") || content.starts_with("wOF2")) return "application/font-woff";
    if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    const size_t start = content.find_first_not_of(" \t\r\n\f");
    if (start != std::string_view::npos) {
        const std::string_view rest = content.substr(start);
        for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"})
            if (starts_with_nocase(rest, tag)) return "text/html";
    }
    return std::nullopt;
}

} // namespace

std::string percent_decode(std::string_view path)
{
    std::string bytes;
    bytes.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // The two hex digits must both be present and valid: "%41" becomes "A", while "%4" and
        // "%zz" stay as written.
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            bytes += path[i];
        }
    }
    // The decoded bytes may form invalid UTF-8, such as from "%FF", which is replaced rather than
    // passed on as a key.
    return utf8_lossy(bytes);
}

std::string content_type(std::string_view name, std::string_view content)
{
    // A ".svg" name wins before any sniffing of the content.
    if (name.ends_with(".svg")) return "image/svg+xml";
    if (auto sniffed = sniffed_type(content)) return *sniffed;
    const std::string_view ext = extension(name);
    // A name with no extension and no recognised signature is served as raw bytes.
    if (ext.empty()) return "application/octet-stream";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> by_extension{{
        {"js", "text/javascript"},
        {"css", "text/css"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"ico", "image/vnd.microsoft.icon"},
    }};
    for (const auto& [e, type] : by_extension)
        if (ext == e) return std::string(type);
    // Any extension outside the table, and any name whose extension differs only by case, is
    // served as HTML.
    return "text/html";
}

std::string policy_with_scripts(std::string_view policy, std::span<const std::string> script_sources)
{
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };
    std::vector<Directive> directives;
    for (std::string_view part : split(policy, ';')) {
        std::vector<std::string> words;
        for (std::string_view w : split(part, ' '))
            if (!w.empty()) words.emplace_back(w);
        if (words.empty()) continue;
        // Repeated spaces and empty parts drop out, so "default-src  'self';;" yields one
        // directive.
        directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    }
    // With no script sources the policy is only re-spaced. With sources, "default-src 'self'" and
    // {"'sha256-A'"} gives "default-src 'self'; script-src 'self' 'sha256-A'".
    if (!script_sources.empty()) {
        auto it = std::find_if(directives.begin(), directives.end(), [](const Directive& d) { return d.name == "script-src"; });
        if (it == directives.end()) it = directives.insert(directives.end(), Directive{"script-src", {}});
        if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
            it->sources.insert(it->sources.begin(), "'self'");
        it->sources.insert(it->sources.end(), script_sources.begin(), script_sources.end());
    }
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& s : d.sources) out += " " + s;
    }
    return out;
}

std::optional<ServedFile> serve(const FrontendFiles& files, std::string_view request_path, std::string_view policy)
{
    // Only one trailing slash is dropped, before decoding: "/docs/" becomes "docs", tried as
    // "docs", "docs.html", "docs/index.html", then "index.html".
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty()) path = "index.html";
    else if (path.starts_with('/')) path.erase(0, 1);

    std::string name;
    std::optional<std::string> body;
    // An unknown path falls back to the start document rather than failing; nothing is returned
    // only when "/index.html" is absent too.
    for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if ((body = files.lookup("/" + candidate))) {
            name = std::move(candidate);
            break;
        }
    }
    if (!body) return std::nullopt;

    // The type follows the matched name, so "/docs" served from "docs.html" is typed and policed
    // as HTML.
    std::string type = content_type(name, *body);
    ServedFile served{std::move(*body), std::move(type), std::nullopt};
    if (name.ends_with(".html")) {
        const std::vector<std::string> scripts = files.hash_sources("/" + name);
        served.content_policy = policy_with_scripts(policy, scripts);
    }
    return served;
}

std::optional<ServedFile> serve_address(const FrontendFiles& files, std::string_view address, std::string_view policy)
{
    if (!is_own_origin(address)) return std::nullopt;
    // Read as text, not as an address: a stray "%" must reach serve(), which keeps it.
    std::string_view path = address.substr(OWN_ORIGIN.size());
    path = path.substr(0, path.find_first_of("?#"));
    return serve(files, path, policy);
}

} // namespace velko::host
