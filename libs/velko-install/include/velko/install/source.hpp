#pragma once
// Content sources: where channel pointers, releases and blobs come from, either an HTTP(S) base
// address or a local folder with the same layout.

#include "velko/base/error.hpp"
#include "velko/install/http.hpp"
#include "velko/manifest/records.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko::install {

// Told the count of the blob's bytes now in the destination file; an error ends the transfer.
using DownloadProgress = std::function<Status(uint64_t bytes_in_file)>;

// How a download left the blob's file.
struct Downloaded {
    // The answer that finished the file went on from bytes already in it (an earlier run's, or those
    // of an attempt cut short), which nothing but the blob's own check can vouch for.
    bool resumed = false;
};

class ContentSource {
public:
    virtual ~ContentSource() = default;
    // Absent when the channel has no pointer.
    virtual Result<std::optional<manifest::Release>> load_channel(std::string_view addon, std::string_view channel) = 0;
    // Leaves the blob at `destination`. `cancelled` (may be empty) is polled while a transfer
    // waits for bytes; a true answer ends it like a "Cancelled" from `progress`.
    virtual Result<Downloaded> download_blob(const manifest::Blob& blob, const std::filesystem::path& destination,
                                 const DownloadProgress& progress, const CancelQuery& cancelled) = 0;
    // How much of the blob a download into `destination` would go on from: what an earlier one left
    // there, for a source that resumes; 0 for a source that always starts over.
    virtual uint64_t resume_point(const manifest::Blob&, const std::filesystem::path&) { return 0; }
};

class HttpSource final : public ContentSource {
public:
    explicit HttpSource(std::string_view source, HttpAgent& agent = http_agent());
    const std::string& base() const { return base_; }
    Result<std::optional<manifest::Release>> load_channel(std::string_view addon, std::string_view channel) override;
    Result<Downloaded> download_blob(const manifest::Blob& blob, const std::filesystem::path& destination,
                                     const DownloadProgress& progress, const CancelQuery& cancelled) override;
    uint64_t resume_point(const manifest::Blob& blob, const std::filesystem::path& destination) override;

private:
    std::string base_;
    HttpAgent& agent_;
};

class FolderSource final : public ContentSource {
public:
    explicit FolderSource(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }
    Result<std::optional<manifest::Release>> load_channel(std::string_view addon, std::string_view channel) override;
    Result<Downloaded> download_blob(const manifest::Blob& blob, const std::filesystem::path& destination,
                                     const DownloadProgress& progress, const CancelQuery& cancelled) override;

private:
    std::filesystem::path root_;
};

// A source text names an HTTP source only when it starts with "http://" or "https://" exactly.
bool is_http_source(std::string_view source);
// The base address of an HTTP source: the text without any trailing '/'.
std::string http_base(std::string_view source);
// "channels/{addon}/{channel}.json"
std::string channel_pointer_path(std::string_view addon, std::string_view channel);

std::unique_ptr<ContentSource> open_source(std::string_view source, HttpAgent& agent = http_agent());

Result<manifest::Release> parse_release(std::string_view bytes, bool gzip,
                                        uint64_t limit = HttpConfig{}.document_limit);
Result<manifest::Release> read_release_file(const std::filesystem::path& path);

// These take the source text and apply the source rule themselves on every call.
Result<std::optional<manifest::Release>> fetch_release(std::string_view source, std::string_view release_path,
                                                       HttpAgent& agent = http_agent());
Result<std::optional<manifest::ChannelPointer>> fetch_channel_pointer(std::string_view source, std::string_view addon,
                                                                      std::string_view channel,
                                                                      HttpAgent& agent = http_agent());
// A time limit bounds the request to an http(s) source.
Result<bool> source_has_file(std::string_view source, std::string_view relative_path, HttpAgent& agent = http_agent(),
                             std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
Result<bool> channel_exists(std::string_view source, std::string_view addon, std::string_view channel,
                            HttpAgent& agent = http_agent());

} // namespace velko::install
