#include "velko/install/source.hpp"

#include "blob_file.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/platform/fs.hpp"

#include <zlib.h>

#include <system_error>

namespace velko::install {

namespace fs = std::filesystem;
using manifest::ChannelPointer;
using manifest::Release;

namespace {

constexpr int kDownloadAttempts = 4;

bool is_gzip_name(std::string_view release_path) { return release_path.size() > 2 && release_path.ends_with(".gz"); }

std::string zlib_message(const z_stream& stream, int code)
{
    return stream.msg != nullptr ? std::string(stream.msg) : std::string(zError(code));
}

// Every member of the gzip stream, into memory, refusing to grow past `limit`: a small
// compressed release must not be able to exhaust the machine's memory.
Result<std::string> gunzip(std::string_view bytes, uint64_t limit)
{
    z_stream stream{};
    if (int rc = inflateInit2(&stream, 16 + MAX_WBITS); rc != Z_OK) return Error(zlib_message(stream, rc));
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[65536];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - stream.avail_out;
        if (produced > limit - out.size())
            return Error::msg("the decompressed release is larger than {} bytes", limit);
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            if (stream.avail_in == 0) return out;
            if (int reset = inflateReset(&stream); reset != Z_OK) return Error(zlib_message(stream, reset));
            continue;
        }
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) return Error("unexpected end of file");
        if (rc != Z_OK && rc != Z_BUF_ERROR) return Error(zlib_message(stream, rc));
    }
}

fs::path join(const fs::path& root, std::string_view relative) { return root / fs::path(std::string(relative)); }

bool has_metadata(const fs::path& path) { return platform::metadata(path).has_value(); }

// What an earlier download left at the path to go on from: only a regular file of its own counts,
// one with no other name. A link there is never followed, a file with a second name (a hard link)
// never appended to: either, or anything else, is replaced when the download opens its file.
uint64_t partial_length(const fs::path& destination)
{
    const auto meta = platform::link_metadata(destination);
    return meta && meta->type == platform::EntryType::file && meta->links == 1 ? meta->size : 0;
}

Result<ChannelPointer> parse_channel_pointer(std::string_view bytes, std::string_view channel)
{
    return Result<ChannelPointer>(manifest::read_channel_pointer(bytes))
        .context("parsing the {} channel pointer", channel);
}

// How one attempt ended: `final` stops the download with `status` (success, or a failure no retry
// can mend); otherwise `status` is this attempt's error and the next attempt may follow.
struct AttemptEnd {
    bool final = false;
    Status status;
    bool resumed = false; // with success: the file was gone on from rather than written from its first byte
};

// `answered_whole`: the answer ended where its server said it would: it announced its length or
// came in chunks, and all of it was written. Without either, a clean close may still have been a
// cut, so what came stays for the next attempt to go on from.
AttemptEnd check_size(const fs::path& destination, const manifest::Blob& blob, const std::string& url,
                      bool answered_whole)
{
    auto meta = platform::link_metadata(destination);
    if (!meta) return {true, std::move(meta.error())};
    if (meta->size == blob.size) return {true, ok()};
    // Longer than the blob can only be wrong, and so is a shorter file that a whole answer left (a
    // captive portal's page, say): resumed, it would only make the next run's blob corrupt. Only a
    // transfer cut off part way leaves a file for the next attempt to go on from.
    if (meta->size > blob.size || answered_whole) {
        if (auto removed = platform::remove_file(destination); !removed) return {true, std::move(removed.error())};
    }
    return {false, Error::msg("{}: got {} of {} bytes", url, meta->size, blob.size)};
}

// Whether an answer's body is the blob: a success's is, from the blob's first byte or, in a 206, from
// where the range asked. A 204 has no body, and a 206 that nothing asked for doesn't start at the
// blob's first byte.
bool carries_blob(long status, uint64_t range_from)
{
    if (status / 100 != 2 || status == 204) return false;
    return status != 206 || range_from > 0;
}

// A partial answer goes on from the file only where it says it starts at the byte asked for, of a
// file the blob's size when it names one. Without that, its bytes would land in the wrong place.
bool continues_file(const std::optional<ContentRange>& range, uint64_t asked_from, uint64_t blob_size)
{
    return range && range->first == asked_from && (!range->total || *range->total == blob_size);
}

AttemptEnd download_attempt(HttpAgent& agent, const std::string& url, const manifest::Blob& blob,
                            const fs::path& destination, const DownloadProgress& progress,
                            const CancelQuery& cancelled)
{
    const uint64_t existing = partial_length(destination);
    detail::BlobFile file;
    std::optional<Error> open_error;
    bool too_long = false;
    bool delimited = false;
    bool misplaced = false;
    bool resumed = false;
    std::optional<ContentRange> range;
    uint64_t count = 0;
    TransferHooks hooks;
    hooks.cancelled = &cancelled;
    hooks.on_delimited = [&](bool d) { delimited = d; };
    hooks.on_content_range = [&](std::optional<ContentRange> r) { range = r; };
    hooks.on_head = [&](long status) -> Status {
        // Only the blob's own bytes go into its file: any other answer that ends the request (a
        // redirect without a place to go, say) fails before the file is opened, let alone truncated.
        if (!carries_blob(status, existing)) return Error::msg("http status: {}", status);
        resumed = status == 206;
        if (resumed && !continues_file(range, existing, blob.size)) {
            misplaced = true;
            return Error::msg("the server's partial answer does not go on from byte {}", existing);
        }
        if (auto opened = file.open(destination.c_str(), resumed); !opened) {
            open_error = opened.error();
            return opened;
        }
        count = resumed ? existing : 0;
        return progress(count);
    };
    hooks.on_body = [&](std::string_view chunk) -> Status {
        // More than the release lists can only be the wrong file, and an endless one could fill the
        // disk; the excess is never written, and fetching it again would bring the same.
        if (count > blob.size || chunk.size() > blob.size - count) {
            too_long = true;
            return Error::msg("{}: the server sent more than the {} bytes the release lists", url, blob.size);
        }
        TRY(file.write_all(chunk));
        count += chunk.size();
        return progress(count);
    };
    auto outcome = agent.get(url, existing, hooks);
    Status closed = file.close();
    if (too_long) {
        // What was written came from the wrong answer (a portal's page, say), also when it was
        // appended to a good partial: resumed, it would only make the next run's blob corrupt.
        if (auto dropped = platform::remove_file_if_present(destination); !dropped) return {true, std::move(dropped)};
        return {true, std::move(outcome.error().error)};
    }
    if (misplaced) {
        // A server that answers a range elsewhere than asked can't be trusted to go on from the
        // file either: the next attempt takes the blob from its first byte.
        if (auto dropped = platform::remove_file_if_present(destination); !dropped) return {true, std::move(dropped)};
        return {false, Error(std::move(outcome.error().error)).context("downloading {}", url)};
    }
    // A 416 to the range asked means the file on disk already reaches the blob's end; the size check
    // decides. Unasked, it is only a failure like any other.
    const bool range_refused = !outcome && outcome.error().status == 416 && existing > 0;
    if (!outcome && !range_refused) {
        if (open_error) return {false, std::move(*open_error)};
        return {false, Error(std::move(outcome.error().error)).context("downloading {}", url)};
    }
    if (!closed) return {false, std::move(closed).context("downloading {}", url)};
    AttemptEnd end = check_size(destination, blob, url, outcome.has_value() && delimited);
    end.resumed = resumed || range_refused;
    return end;
}

} // namespace

bool is_http_source(std::string_view source)
{
    return source.starts_with("http://") || source.starts_with("https://");
}

std::string http_base(std::string_view source)
{
    while (source.ends_with('/')) source.remove_suffix(1);
    return std::string(source);
}

std::string channel_pointer_path(std::string_view addon, std::string_view channel)
{
    return fmt::format("channels/{}/{}.json", addon, channel);
}

std::unique_ptr<ContentSource> open_source(std::string_view source, HttpAgent& agent)
{
    if (is_http_source(source)) return std::make_unique<HttpSource>(source, agent);
    return std::make_unique<FolderSource>(fs::path(std::string(source)));
}

Result<Release> parse_release(std::string_view bytes, bool gzip, uint64_t limit)
{
    if (!gzip) return manifest::read_release(bytes);
    const std::string text = TRY(gunzip(bytes, limit));
    return manifest::read_release(text);
}

Result<Release> read_release_file(const fs::path& path)
{
    const std::string bytes = TRY(platform::read_file(path).context("reading {}", platform::display(path)));
    return parse_release(bytes, path.extension() == ".gz").context("parsing {}", platform::display(path));
}

Result<std::optional<Release>> fetch_release(std::string_view source, std::string_view release_path, HttpAgent& agent)
{
    if (is_http_source(source)) {
        auto bytes = TRY(http_get(http_base(source), release_path, agent));
        if (!bytes) return std::optional<Release>();
        return std::optional<Release>(TRY(parse_release(*bytes, is_gzip_name(release_path),
                                                        agent.config().document_limit)));
    }
    const fs::path path = join(fs::path(std::string(source)), release_path);
    if (!has_metadata(path)) return std::optional<Release>();
    return std::optional<Release>(TRY(read_release_file(path)));
}

Result<std::optional<ChannelPointer>> fetch_channel_pointer(std::string_view source, std::string_view addon,
                                                            std::string_view channel, HttpAgent& agent)
{
    const std::string relative = channel_pointer_path(addon, channel);
    std::string bytes;
    if (is_http_source(source)) {
        auto got = TRY(http_get(http_base(source), relative, agent));
        if (!got) return std::optional<ChannelPointer>();
        bytes = std::move(*got);
    } else {
        const fs::path path = join(fs::path(std::string(source)), relative);
        if (!has_metadata(path)) return std::optional<ChannelPointer>();
        bytes = TRY(platform::read_file(path));
    }
    return std::optional<ChannelPointer>(TRY(parse_channel_pointer(bytes, channel)));
}

Result<bool> source_has_file(std::string_view source, std::string_view relative_path, HttpAgent& agent,
                             std::optional<std::chrono::milliseconds> time_limit)
{
    if (!is_http_source(source)) return has_metadata(join(fs::path(std::string(source)), relative_path));
    auto bytes = TRY(http_get(http_base(source), relative_path, agent, time_limit));
    return bytes.has_value();
}

Result<bool> channel_exists(std::string_view source, std::string_view addon, std::string_view channel,
                            HttpAgent& agent)
{
    return source_has_file(source, channel_pointer_path(addon, channel), agent);
}

HttpSource::HttpSource(std::string_view source, HttpAgent& agent) : base_(http_base(source)), agent_(agent) {}

Result<std::optional<Release>> HttpSource::load_channel(std::string_view addon, std::string_view channel)
{
    auto pointer_bytes = TRY(http_get(base_, channel_pointer_path(addon, channel), agent_));
    if (!pointer_bytes) return std::optional<Release>();
    const ChannelPointer pointer = TRY(parse_channel_pointer(*pointer_bytes, channel));
    auto release_bytes = TRY(http_get(base_, pointer.release, agent_));
    if (!release_bytes)
        return Error::msg("the {} channel points at {}, which is missing", channel, pointer.release);
    return std::optional<Release>(TRY(parse_release(*release_bytes, is_gzip_name(pointer.release),
                                                    agent_.config().document_limit)));
}

Result<Downloaded> HttpSource::download_blob(const manifest::Blob& blob, const fs::path& destination,
                                             const DownloadProgress& progress, const CancelQuery& cancelled)
{
    const std::string url = fmt::format("{}/{}", base_, manifest::blob_path(blob));
    Error last;
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        // Not cut short by cancellation: the next attempt sees it at once anyway.
        if (attempt > 0) agent_.sleep(std::chrono::seconds(1 << attempt));
        AttemptEnd end = download_attempt(agent_, url, blob, destination, progress, cancelled);
        if (end.final) {
            TRY(std::move(end.status));
            return Downloaded{end.resumed};
        }
        if (end.status.error().is_cancelled()) return tl::unexpected(std::move(end.status.error()));
        last = std::move(end.status.error());
    }
    return std::move(last).context("Gave up after {} attempts; check your internet connection and try again",
                                   kDownloadAttempts);
}

uint64_t HttpSource::resume_point(const manifest::Blob& blob, const fs::path& destination)
{
    // A file longer than the blob can only be wrong: the download deletes it and starts over.
    const uint64_t length = partial_length(destination);
    return length <= blob.size ? length : 0;
}

} // namespace velko::install
