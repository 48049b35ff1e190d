#include "embed/embed.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velko::embed {
namespace fs = std::filesystem;

namespace {

Result<std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::msg("can't read {}", path.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return Error::msg("can't read {}", path.string());
    return s.str();
}

// The scripts the start document names (`src="..."`), in document order.
std::vector<std::string> named_scripts(std::string_view html)
{
    std::vector<std::string> keys;
    for (size_t at = html.find("src=\""); at != std::string_view::npos; at = html.find("src=\"", at)) {
        at += 5;
        const size_t end = html.find('"', at);
        if (end == std::string_view::npos) break;
        std::string key(html.substr(at, end - at));
        if (!key.starts_with('/')) key.insert(0, "/");
        if (key.ends_with(".js")) keys.push_back(std::move(key));
        at = end;
    }
    return keys;
}

std::string c_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += fmt::format("\\{}", static_cast<char>(c));
        else if (c < 0x20 || c >= 0x7f) out += fmt::format("\\{:03o}", c);
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

Status write_text(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return Error::msg("can't write {}", path.string());
    return ok();
}

} // namespace

Result<FileSet> collect_files(const fs::path& dist)
{
    FileSet set;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string key = "/" + fs::relative(it->path(), dist, ec).generic_string();
        if (ec) break;
        std::string content = TRY(read_file(it->path()));
        set.files.push_back({std::move(key), std::move(content)});
    }
    if (ec) return Error::os(ec).context("reading the front end's build output {}", dist.string());
    std::sort(set.files.begin(), set.files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

    const auto find = [&](std::string_view key) {
        auto it = std::lower_bound(set.files.begin(), set.files.end(), key,
                                   [](const SourceFile& f, std::string_view k) { return f.key < k; });
        return it != set.files.end() && it->key == key ? &*it : nullptr;
    };
    const SourceFile* index = find("/index.html");
    if (!index) return Error::msg("{} has no index.html: build the front end first", dist.string());

    std::vector<const SourceFile*> scripts;
    for (const std::string& key : named_scripts(index->content))
        if (const SourceFile* f = find(key); f && std::find(scripts.begin(), scripts.end(), f) == scripts.end())
            scripts.push_back(f);
    for (const SourceFile& f : set.files)
        if (f.key.ends_with(".js") && std::find(scripts.begin(), scripts.end(), &f) == scripts.end())
            scripts.push_back(&f);
    for (const SourceFile* f : scripts) set.script_hashes.push_back(script_hash(f->content));
    return set;
}

std::string script_hash(std::string_view content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::string compress(std::string_view content)
{
    std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
    size_t size = out.size();
    // A size of 0 means the bound overflowed; never the case for front-end files.
    if (out.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const uint8_t*>(content.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

Status write_embedding(const FileSet& set, const fs::path& source_path, const fs::path& blob_path)
{
    std::string blob;
    std::string table;
    for (const SourceFile& f : set.files) {
        const std::string stored = compress(f.content);
        if (stored.empty() && !f.content.empty()) return Error::msg("can't compress {}", f.key);
        table += fmt::format("    {{{}, {}, {}, {}}},\n", c_string(f.key), blob.size(), stored.size(), f.content.size());
        blob += stored;
    }
    std::string hashes;
    for (const std::string& h : set.script_hashes) hashes += fmt::format("    {},\n", c_string(h));
    if (hashes.empty()) hashes = "    {},\n";

    std::error_code ec;
    const fs::path blob_abs = fs::absolute(blob_path, ec);
    const std::string source = fmt::format(
        R"(// Generated by velko-embed-frontend from the front end's build output. Do not edit.
#include "velko/host/embedded.hpp"

// The compressed files, one after another; the table below gives each one's place.
__asm__(".pushsection .rodata.velko_frontend,\"a\",@progbits\n"
        ".balign 16\n"
        "velko_frontend_blob:\n"
        ".incbin " {} "\n"
        ".byte 0\n"
        ".popsection\n");
extern "C" const unsigned char velko_frontend_blob[];

namespace velko::host {{
namespace {{
const EmbeddedFile files[] = {{
{}}};
const std::string_view script_hashes[] = {{
{}}};
}} // namespace

EmbeddedAssets frontend_assets()
{{
    return {{velko_frontend_blob, files, std::span(script_hashes, {})}};
}}
}} // namespace velko::host
)",
        c_string(c_string(blob_abs.string())), table, hashes, set.script_hashes.size());
    TRY(write_text(blob_path, blob));
    return write_text(source_path, source);
}

} // namespace velko::embed
