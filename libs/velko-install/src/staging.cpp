#include "velko/install/staging.hpp"

#include "velko/base/text.hpp"
#include "velko/install/pool.hpp"
#include "velko/install/state_file.hpp"
#include "velko/platform/fs.hpp"

#include <openssl/evp.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

namespace velko::install {
namespace fs = std::filesystem;
using manifest::FileEntry;
using manifest::Unit;

namespace {

constexpr size_t kCopyBuffer = 1'048'576;

// Code page 437's upper half; the lower half is ASCII, as zip tools read it in names.
constexpr std::array<char16_t, 128> kCp437High = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00a0',
};

void append_utf8(std::string& out, char16_t c)
{
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

Error zip_error(zip_error_t* error) { return Error(zip_error_strerror(error)); }

Result<ZipArchive> open_archive(const fs::path& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Error e = zip_error(&error);
        zip_error_fini(&error);
        return e;
    }
    return ZipArchive(archive);
}

// libzip keeps the entry's UTF-8 flag to itself, but its strict decoding leaves a name alone
// exactly when the flag is set; a name of plain ASCII reads the same either way.
Result<std::string> entry_name(zip_t* archive, zip_uint64_t index)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) return zip_error(zip_get_error(archive));
    const std::string_view raw_name(raw);
    bool ascii = true;
    for (const char c : raw_name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(raw_name);
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!strict) return zip_error(zip_get_error(archive));
    return decode_zip_name(raw_name, raw_name == std::string_view(strict));
}

Status create_parent(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error::os(ec);
    return ok();
}

// The last entry of each path, as the unit's list is read (a later duplicate replaces an earlier one).
std::unordered_map<std::string_view, const FileEntry*> index_files(const Unit& unit)
{
    std::unordered_map<std::string_view, const FileEntry*> index;
    for (const FileEntry& file : unit.files) index[file.path] = &file;
    return index;
}

bool marker_matches(const fs::path& staging, const Unit& unit)
{
    const auto meta = platform::metadata(unit_folder(staging, unit.id));
    if (!meta || meta->type != platform::EntryType::directory) return false;
    const auto text = platform::read_file(staging_marker(staging, unit.id));
    return text && *text == unit.contentHash;
}

// Staged files are not flushed before their marker is written, so after a power cut a marker can
// outlive the data it vouches for; checking the files costs a read only on the rare rerun, where
// flushing every staged file would slow every install.
bool staged_files_intact(const fs::path& staging, const Unit& unit)
{
    const fs::path folder = unit_folder(staging, unit.id);
    for (const auto& [path, file] : index_files(unit)) {
        const auto target = join_manifest_path(folder, path);
        if (!target) return false;
        const auto meta = platform::link_metadata(*target);
        if (!meta || meta->type != platform::EntryType::file || meta->size != file->size) return false;
        const auto digest = manifest::sha256_file(*target);
        if (!digest || digest->sha256 != file->sha256 || digest->size != file->size) return false;
    }
    return true;
}

// The blob file is the program's own: its digest never reads through a link or waits on a pipe.
Result<manifest::FileDigest> sha256_blob_file(const fs::path& path)
{
    const platform::UniqueFd file = TRY(platform::open_own_file_for_reading(path));
    return manifest::sha256_open_file(file.get());
}

struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The blob's SHA-256, taken while the download writes the file: each progress call hashes what the
// file gained since the last one, read back from the page cache, so checking the blob afterwards
// needs no second pass over it. A count that starts over or goes down starts the digest over,
// from the file as it then is; anything unexpected leaves the whole file to be read at the end.
class RunningDigest {
public:
    explicit RunningDigest(const fs::path& path) : path_(path) {}

    void advance(uint64_t bytes)
    {
        if (broken_) return;
        if (bytes == 0 || bytes < hashed_) restart();
        if (!ctx_ && !open()) return;
        if (!feed(bytes)) broken_ = true;
    }

    Result<manifest::FileDigest> finish()
    {
        if (!broken_ && ctx_ && same_file() && feed(UINT64_MAX)) {
            std::array<unsigned char, 32> digest{};
            unsigned int len = 0;
            EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len);
            return manifest::FileDigest{manifest::hex_lower(digest), hashed_};
        }
        return sha256_blob_file(path_);
    }

private:
    void restart()
    {
        fd_ = platform::UniqueFd();
        ctx_.reset();
        hashed_ = 0;
    }

    bool open()
    {
        auto file = platform::open_own_file_for_reading(path_);
        if (file) fd_ = std::move(*file);
        ctx_.reset(EVP_MD_CTX_new());
        if (!fd_ || !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
            restart();
            return false;
        }
        return true;
    }

    // Hashes the file from where the digest stands up to `bytes`, or to its end.
    bool feed(uint64_t bytes)
    {
        thread_local const std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
        while (hashed_ < bytes) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBuffer, bytes - hashed_));
            const ssize_t n = ::pread(fd_.get(), buffer.get(), want, static_cast<off_t>(hashed_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return bytes == UINT64_MAX;
            EVP_DigestUpdate(ctx_.get(), buffer.get(), static_cast<size_t>(n));
            hashed_ += static_cast<uint64_t>(n);
        }
        return true;
    }

    // A download that deleted the file and began a new one without saying so is read afresh.
    bool same_file() const
    {
        struct stat open_file {}, named {};
        return ::fstat(fd_.get(), &open_file) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
               open_file.st_ino == named.st_ino && open_file.st_dev == named.st_dev;
    }

    const fs::path& path_;
    platform::UniqueFd fd_;
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
    uint64_t hashed_ = 0;
    bool broken_ = false;
};

Result<Downloaded> download(StagingContext& context, const Unit& unit, const fs::path& blob_path,
                            uint64_t& last_count, RunningDigest& digest)
{
    ProgressCounter& counter = context.counter;
    const DownloadProgress progress = [&](uint64_t bytes) {
        digest.advance(bytes);
        return report_download_progress(counter, last_count, bytes);
    };
    const CancelQuery cancelled = [&] { return counter.sink().is_cancelled(); };
    return context.source.download_blob(unit.blob, blob_path, progress, cancelled);
}

// Nothing when the blob file holds the blob; otherwise the file is deleted, its bytes are taken back
// from the counter, and the answer is the length it had.
Result<std::optional<uint64_t>> check_blob(StagingContext& context, const Unit& unit, const fs::path& blob_path,
                                           uint64_t last_count, RunningDigest& running)
{
    manifest::FileDigest digest = TRY(running.finish());
    if (digest.sha256 == unit.blob.key && digest.size == unit.blob.size) return std::nullopt;
    // Before calling the blob corrupt, the file as it now is has the last word.
    digest = TRY(sha256_blob_file(blob_path));
    if (digest.sha256 == unit.blob.key && digest.size == unit.blob.size) return std::nullopt;
    context.counter.sub_bytes(last_count);
    TRY(platform::remove_file(blob_path));
    return digest.size;
}

// A download goes on from the bytes already in the blob's file (an earlier run's, or those of an
// attempt cut short) on trust: they may be a sign-in page's that a captive portal sent. So a blob
// that was gone on from and fails its check is fetched once more from its first byte; only one
// taken whole from there that fails is corrupt.
Status fetch_blob(StagingContext& context, const Unit& unit, const fs::path& blob_path, uint64_t last_count)
{
    for (bool again = false;; again = true) {
        RunningDigest digest(blob_path);
        const Downloaded downloaded = TRY(download(context, unit, blob_path, last_count, digest));
        const auto corrupt = TRY(check_blob(context, unit, blob_path, last_count, digest));
        if (!corrupt) return ok();
        if (!downloaded.resumed || again)
            return Error::msg("The download of {} was corrupt (expected {} bytes, got {}). Try again", unit.id,
                              unit.blob.size, *corrupt);
        last_count = 0;
    }
}

Status unpack_entry(zip_t* archive, zip_uint64_t index, const std::string& name, const FileEntry& file,
                    const fs::path& destination)
{
    TRY(create_parent(destination));
    platform::UniqueFd out = TRY(platform::open_for_writing(destination));
    // Windows runs any program file it can read; here a program needs its execute bits.
    if (ends_with_ascii_ci(name, ".exe")) TRY(platform::add_execute_bits(out));
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return zip_error(zip_get_error(archive));
    const auto failed = [&] { return Error::msg("{} failed verification", name); };
    // An entry can inflate to far more than it is listed at: reading stops one byte past the
    // listed size, so a hostile archive can't fill the disk before its check fails.
    uint64_t produced = 0;
    const ByteReader reader = [&](char* buffer, size_t size) -> Result<size_t> {
        const uint64_t left = file.size - produced; // never negative: a read past it has failed
        const size_t want = left < size ? static_cast<size_t>(left) + 1 : size;
        const zip_int64_t n = zip_fread(entry.get(), buffer, want);
        if (n < 0) return zip_error(zip_file_get_error(entry.get()));
        produced += static_cast<uint64_t>(n);
        if (produced > file.size) return failed();
        return static_cast<size_t>(n);
    };
    const manifest::FileDigest digest = TRY(copy_and_hash(reader, out.get()));
    TRY(out.close());
    if (digest.sha256 != file.sha256 || digest.size != file.size) return failed();
    return ok();
}

Status unpack(const Unit& unit, const fs::path& blob_path, const fs::path& folder)
{
    const auto files = index_files(unit);
    const ZipArchive archive = TRY(open_archive(blob_path));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return zip_error(zip_get_error(archive.get()));
    if (static_cast<uint64_t>(count) != files.size())
        return Error::msg("{} has {} files, expected {}", unit.id, count, files.size());
    // The names first, in archive order: everything before the first bad one is unpacked, and the
    // bad one fails after them, as if the entries were taken one by one.
    struct Job {
        zip_uint64_t index;
        std::string name;
        const FileEntry* file;
        fs::path destination;
    };
    std::vector<Job> jobs;
    std::optional<Error> name_error;
    // A name met twice would overwrite its first copy; it is as foreign as any unlisted name.
    std::unordered_set<std::string> seen;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count) && !name_error; ++i) {
        auto name = entry_name(archive.get(), i);
        if (!name) {
            name_error = std::move(name.error());
            break;
        }
        const auto file = files.find(*name);
        if (file == files.end() || !seen.insert(*name).second) {
            name_error = Error::msg("unexpected file {} in {}", *name, unit.id);
            break;
        }
        auto destination = join_manifest_path(folder, file->second->path);
        if (!destination) name_error = std::move(destination.error());
        else jobs.push_back({i, std::move(*name), file->second, std::move(*destination)});
    }

    // A unit is unpacked by several workers when they are free (an update often changes a single
    // large unit). A libzip handle can't be shared between threads, and opening one reads the whole
    // directory, so each worker opens its own once.
    std::vector<std::optional<Error>> errors(jobs.size());
    tbb::enumerable_thread_specific<std::optional<Result<ZipArchive>>> handles;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, jobs.size(), 2), [&](const tbb::blocked_range<size_t>& r) {
        auto& handle = handles.local();
        if (!handle) handle = open_archive(blob_path);
        if (!*handle) {
            errors[r.begin()] = (*handle).error();
            return;
        }
        for (size_t k = r.begin(); k != r.end(); ++k) {
            const Job& job = jobs[k];
            auto unpacked = unpack_entry((**handle).get(), job.index, job.name, *job.file, job.destination);
            if (!unpacked) {
                errors[k] = std::move(unpacked.error());
                return;
            }
        }
    });
    for (auto& error : errors)
        if (error) return tl::unexpected(std::move(*error));
    if (name_error) return tl::unexpected(std::move(*name_error));
    return ok();
}

Status write_marker(const fs::path& path, std::string_view content_hash)
{
    platform::UniqueFd out = TRY(platform::open_for_writing(path));
    TRY(platform::write_all(out.get(), content_hash));
    return out.close();
}

// Units that share a blob share its download file, so they are staged one after another by one
// task; the groups keep the order of the install list.
std::vector<std::vector<size_t>> group_by_blob(const std::vector<const Unit*>& units)
{
    std::vector<std::vector<size_t>> groups;
    std::map<std::string_view, size_t> group_of;
    for (size_t i = 0; i < units.size(); ++i) {
        const auto [at, added] = group_of.try_emplace(units[i]->blob.key, groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(i);
    }
    return groups;
}

} // namespace

fs::path staging_folder(const fs::path& package_folder) { return package_folder / kStagingFolderName; }
fs::path unit_folder(const fs::path& staging, std::string_view unit_id) { return staging / unit_id; }
fs::path staging_marker(const fs::path& staging, std::string_view unit_id)
{
    return staging / (std::string(unit_id) + std::string(manifest::kStagedSuffix));
}
fs::path blob_file(const fs::path& staging, const manifest::Blob& blob)
{
    return staging / (blob.key + std::string(manifest::kBlobFileSuffix));
}

ForcedSplit split_forced_units(const std::vector<const Unit*>& units, const std::set<std::string>& forced)
{
    ForcedSplit split;
    for (const Unit* unit : units) (forced.contains(unit->id) ? split.forced : split.rest).push_back(unit);
    return split;
}

void count_bytes_on_hand(StagingContext& context, const std::vector<const Unit*>& units)
{
    // Units that share a blob fetch it one after another; only the first to download it finds a
    // partial file to go on from.
    std::unordered_set<std::string_view> downloaded;
    for (const Unit* unit : units) {
        StagingContext::OnHand found;
        found.marked = marker_matches(context.staging, *unit);
        if (found.marked) found.bytes = unit->blob.size;
        else if (downloaded.insert(unit->blob.key).second)
            found.bytes = std::min(unit->blob.size,
                                   context.source.resume_point(unit->blob, blob_file(context.staging, unit->blob)));
        if (!found.marked && found.bytes == 0) continue;
        context.on_hand[unit] = found;
        context.counter.add_bytes(found.bytes);
    }
}

Status stage_unit(StagingContext& context, const Unit& unit)
{
    ProgressCounter& counter = context.counter;
    if (counter.sink().is_cancelled()) return Error::cancelled();
    const auto counted = context.on_hand.find(&unit);
    const StagingContext::OnHand found = counted == context.on_hand.end() ? StagingContext::OnHand{} : counted->second;
    if (found.marked && staged_files_intact(context.staging, unit)) {
        // Its whole blob was counted beforehand.
        counter.unit_done();
        return ok();
    }
    const fs::path blob_path = blob_file(context.staging, unit.blob);
    // The download's counts replace what was counted of the unit beforehand: a staged copy that
    // failed its check, or a partial blob that the server sends again from the start, goes back down.
    TRY(fetch_blob(context, unit, blob_path, found.bytes));
    const fs::path folder = unit_folder(context.staging, unit.id);
    // A marker left from a staged copy that failed its check must not vouch for the new one.
    const fs::path marker = staging_marker(context.staging, unit.id);
    TRY(platform::remove_file_if_present(marker));
    if (platform::link_metadata(folder)) TRY(platform::remove_tree(folder));
    TRY(unpack(unit, blob_path, folder));
    TRY(platform::remove_file(blob_path));
    TRY(write_marker(marker, unit.contentHash));
    counter.unit_done();
    return ok();
}

Status stage_units(StagingContext& context, const std::vector<const Unit*>& units)
{
    const auto groups = group_by_blob(units);
    std::vector<std::optional<Error>> errors(units.size());
    std::atomic<bool> stop{false};
    worker_pool().execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, groups.size(), 1),
            [&](const tbb::blocked_range<size_t>& range) {
                for (size_t g = range.begin(); g != range.end(); ++g) {
                    for (const size_t i : groups[g]) {
                        if (stop.load(std::memory_order_relaxed)) return;
                        auto staged = stage_unit(context, *units[i]);
                        if (staged) continue;
                        errors[i] = std::move(staged.error());
                        stop.store(true, std::memory_order_relaxed);
                        return;
                    }
                }
            },
            tbb::simple_partitioner());
    });
    for (auto& error : errors)
        if (error) return tl::unexpected(std::move(*error));
    return ok();
}

Status report_download_progress(ProgressCounter& counter, uint64_t& last_count, uint64_t bytes_so_far)
{
    if (counter.sink().is_cancelled()) return Error::cancelled();
    const uint64_t old = last_count;
    last_count = bytes_so_far;
    if (bytes_so_far < old) {
        counter.sub_bytes(old - bytes_so_far);
        return ok();
    }
    counter.add_bytes(bytes_so_far - old);
    counter.report();
    return ok();
}

Result<manifest::FileDigest> copy_and_hash(const ByteReader& reader, int fd)
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("SHA-256 is not available");
    // One buffer per worker for its lifetime: a fresh zero-filled one per file costs more than the
    // copy itself for small files.
    thread_local const std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    uint64_t count = 0;
    for (;;) {
        const size_t n = TRY(reader(buffer.get(), kCopyBuffer));
        if (n == 0) break;
        TRY(platform::write_all(fd, {buffer.get(), n}));
        EVP_DigestUpdate(ctx.get(), buffer.get(), n);
        count += n;
    }
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    return manifest::FileDigest{manifest::hex_lower(digest), count};
}

std::string decode_zip_name(std::string_view raw, bool utf8_flag)
{
    if (utf8_flag) return utf8_lossy(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) out += c;
        else append_utf8(out, kCp437High[byte - 0x80]);
    }
    return out;
}

} // namespace velko::install
