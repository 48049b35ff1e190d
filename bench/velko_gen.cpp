// Writes a synthetic content source: a channel pointer, a release document and one zip blob per
// unit, laid out the way a content server publishes them. Benchmarks and reliability tests serve
// the folder over HTTP or read it as a folder source. `velko-gen --help` tells how to call it.

#include "velko/install/source.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/manifest/records.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace velko;
using ojson = nlohmann::ordered_json;

namespace {

// Printed as-is by --help, which exits at once with status 0 before any other flag is checked;
// main picks one of the three modes shown from whether --change-unit or --from was given.
constexpr const char* kUsage =
    R"(usage:
  velko-gen --out DIR [--addon ID] [--channel NAME] [--version V] [--units N]
            [--files-per-unit N] [--total-bytes N] [--compression deflate|store]
            [--sets a,b] [--models a,b] [--seed N] [--gzip] [--pipeline-lists DIR]
      a new release of N units holding about --total-bytes in all; --pipeline-lists also writes
      what a shell pipeline needs to install it: DIR/units.txt ("id key" lines) and one
      DIR/{id}.sums per unit in the form of `openssl dgst -sha256 -r`
  velko-gen --out DIR --change-unit ID|INDEX [--addon ID] [--channel NAME] [--version V] [--seed N]
      a new release of the channel's current one in which exactly that unit's content changed;
      the other units keep their blobs, so an update fetches one blob
  velko-gen --out DIR --from FOLDER [--addon ID] [--channel NAME] [--version V] [--gzip]
      a new release of one unit holding FOLDER's files at the same paths (a program, say)

Prints the release's JSON summary (units, files, bytes, blob bytes, the changed unit's blob).
)";

// Parsed settings with the defaults used when a flag is absent; an empty out, pipeline_lists or
// from path means the flag was not given.
struct Options {
    fs::path out;
    std::string addon = "velko-traffic-base";
    std::string channel = "stable";
    std::optional<std::string> version;
    uint64_t units = 16;
    uint64_t files_per_unit = 8;
    // 16 MiB, that is 16,777,216 bytes, split across all units by generate.
    uint64_t total_bytes = 16ull << 20;
    bool deflate = true;
    std::vector<std::string> sets;
    std::vector<std::string> models;
    uint64_t seed = 1;
    bool gzip = false;
    // When set, main runs the change mode even if --from is also given.
    std::optional<std::string> change_unit;
    fs::path pipeline_lists;
    fs::path from;
};

// Every error path in this program ends here: the message goes to stderr and the process exits
// with status 1 without returning.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "velko-gen: %s\n", message.c_str());
    std::exit(1);
}

// Empty items are dropped and order and duplicates kept, so "a,,b,a" gives a, b, a.
std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Accepts only base-10 digits filling the whole text: "12" passes, while "" and "12k" fail because
// end does not reach the terminator.
uint64_t number(const std::string& flag, const std::string& text)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') fail(fmt::format("{} wants a number, got {}", flag, text));
    return v;
}

// Every flag except --gzip and --help takes the next argument as its value, even one that starts
// with "--"; a repeated flag keeps its last value.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--gzip") {
            o.gzip = true;
            continue;
        }
        if (flag == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // A value-taking flag as the last argument has nothing to read, so it fails here rather
        // than reading past argv.
        if (i + 1 >= argc) fail(fmt::format("{} wants a value", flag));
        const std::string value = argv[++i];
        if (flag == "--out") o.out = value;
        else if (flag == "--addon") o.addon = value;
        else if (flag == "--channel") o.channel = value;
        else if (flag == "--version") o.version = value;
        else if (flag == "--units") o.units = number(flag, value);
        else if (flag == "--files-per-unit") o.files_per_unit = number(flag, value);
        else if (flag == "--total-bytes") o.total_bytes = number(flag, value);
        else if (flag == "--compression") {
            if (value != "deflate" && value != "store") fail("--compression is deflate or store");
            o.deflate = value == "deflate";
        } else if (flag == "--sets") o.sets = split_list(value);
        else if (flag == "--models") o.models = split_list(value);
        else if (flag == "--seed") o.seed = number(flag, value);
        else if (flag == "--change-unit") o.change_unit = value;
        else if (flag == "--pipeline-lists") o.pipeline_lists = value;
        else if (flag == "--from") o.from = value;
        else fail(fmt::format("unknown argument {}", flag));
    }
    if (o.out.empty()) fail("--out DIR is required");
    // These zero checks guard the divisions by units in generate and by files in file_sizes.
    if (o.units == 0 || o.files_per_unit == 0) fail("--units and --files-per-unit must be above 0");
    return o;
}

// splitmix64: cheap, seedable, and good enough to make every file's bytes distinct.
struct Rng {
    // The whole generator state; the same seed always gives the same sequence of outputs.
    uint64_t s;
    uint64_t next()
    {
        // Each call advances the state by a fixed step, then the shift, xor and multiply rounds
        // mix that state into the returned value.
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// Bytes shaped like block-compressed texture data: 8-byte blocks whose two colour endpoints drift
// slowly across the image and whose index bits mostly repeat a small set of patterns. Deflate
// shrinks that to roughly 60-70%, as it does real texture files, instead of storing it unchanged
// (random bytes) or collapsing it to nothing (zeros).
void fill_texture(std::string& out, uint64_t seed)
{
    // All the output bytes follow from the seed alone, so a given seed rebuilds identical content
    // and thus identical digests.
    Rng rng{seed};
    std::array<uint32_t, 32> patterns{};
    for (auto& p : patterns) p = static_cast<uint32_t>(rng.next());
    uint16_t c0 = static_cast<uint16_t>(rng.next()), c1 = static_cast<uint16_t>(rng.next());
    size_t i = 0;
    // Only whole 8-byte blocks are written here; a tail of 1 to 7 bytes gets plain generator bytes
    // in the loop after.
    for (; i + 8 <= out.size(); i += 8) {
        const uint64_t r = rng.next();
        // r & 7 runs 0 to 7, so each endpoint moves by -3 to +4 per block and wraps within 16
        // bits, which keeps neighbouring blocks similar.
        c0 = static_cast<uint16_t>(c0 + static_cast<int>(r & 7) - 3);
        c1 = static_cast<uint16_t>(c1 + static_cast<int>((r >> 3) & 7) - 3);
        // When bits 8 and 9 are both zero, one block in four on average, the index word is fresh
        // high bits of r; otherwise it is one of the 32 stored patterns, chosen by bits 10 to 14.
        const uint32_t idx = (r >> 8) % 4 == 0 ? static_cast<uint32_t>(r >> 32) : patterns[(r >> 10) & 31];
        std::memcpy(&out[i], &c0, 2);
        std::memcpy(&out[i + 2], &c1, 2);
        std::memcpy(&out[i + 4], &idx, 4);
    }
    for (; i < out.size(); ++i) out[i] = static_cast<char>(rng.next());
}

// One-shot SHA-256 through OpenSSL, returned as the lowercase hex that hex_lower produces.
std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return manifest::hex_lower(digest);
}

// Zero-padded to four digits, so index 7 gives "unit-0007"; ids sort in index order up to 9999.
std::string unit_id(uint64_t index) { return fmt::format("unit-{:04}", index); }

// Sizes of one unit's files: around the mean, alternating a quarter above and below it so real
// variety exists while the unit's total stays exact.
std::vector<uint64_t> file_sizes(uint64_t unit_bytes, uint64_t files)
{
    // Worked case: 1000 bytes over 3 files starts at 333 each; the pair at 0 and 1 moves 83 to
    // give 416 and 250; the odd file has no partner; the last gets the remainder 1, making 334,
    // and the total is still exactly 1000.
    std::vector<uint64_t> sizes(files, unit_bytes / files);
    for (uint64_t j = 0; j + 1 < files; j += 2) {
        const uint64_t shift = sizes[j] / 4;
        sizes[j] += shift;
        sizes[j + 1] -= shift;
    }
    sizes.back() += unit_bytes % files;
    return sizes;
}

// Everything about one unit except its blob, which write_blob adds.
struct UnitPlan {
    uint64_t index = 0;
    // Combined with each file's index in generated_files to seed that file's bytes.
    uint64_t content_seed = 0;
    std::vector<uint64_t> sizes;
    fs::path from; // when set, the unit holds this folder's files instead of generated ones
    manifest::Unit unit;
};

struct UnitFile {
    std::string path;
    std::string bytes;
};

// Only regular files are kept, stored under paths relative to the folder with forward slashes;
// sorting by path fixes the archive order and the content hash input whatever order the directory
// lists them in.
Result<std::vector<UnitFile>> folder_files(const fs::path& folder)
{
    std::vector<UnitFile> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) return Error::msg("reading {} failed", it->path().string());
        files.push_back({it->path().lexically_relative(folder).generic_string(), std::move(bytes).str()});
    }
    // An iteration error ends the loop above and is reported here with the folder named.
    if (ec) return Error::os(ec).context("reading {}", folder.string());
    if (files.empty()) return Error::msg("{} holds no files", folder.string());
    std::sort(files.begin(), files.end(), [](const UnitFile& a, const UnitFile& b) { return a.path < b.path; });
    return files;
}

// Paths are built from the unit id and file index, so the same id and size list always give the
// same paths.
std::vector<UnitFile> generated_files(const UnitPlan& plan)
{
    std::vector<UnitFile> files(plan.sizes.size());
    for (size_t j = 0; j < plan.sizes.size(); ++j) {
        files[j].path = fmt::format("SimObjects/Airplanes/{}/texture/t{:05}.dds", plan.unit.id, j);
        files[j].bytes.resize(plan.sizes[j]);
        fill_texture(files[j].bytes, plan.content_seed * 1'000'003 + j);
    }
    return files;
}

// Writes the unit's archive under blobs/ and fills in its files, blob and content hash.
Status write_blob(const Options& o, UnitPlan& plan)
{
    // Named after the unit so parallel workers never write the same temporary archive.
    const fs::path tmp = o.out / fmt::format(".gen-{}.zip", plan.unit.id);
    // libzip reads the buffers only at zip_close, so every file's bytes live until then.
    std::vector<UnitFile> contents;
    if (plan.from.empty()) contents = generated_files(plan);
    else contents = TRY(folder_files(plan.from));
    int err = 0;
    // ZIP_TRUNCATE replaces any temporary archive left by an earlier run.
    zip_t* zip = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) return Error::msg("creating {} failed ({})", tmp.string(), err);
    // Cleared because change_unit passes in a copy of an existing unit whose old file list must
    // not remain.
    plan.unit.files.clear();
    std::string hash_input;
    for (const UnitFile& file : contents) {
        zip_source_t* src = zip_source_buffer(zip, file.bytes.data(), file.bytes.size(), 0);
        const zip_int64_t at = src ? zip_file_add(zip, file.path.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (at < 0) {
            Error error = Error::msg("adding {}: {}", file.path, zip_strerror(zip));
            // A source that was created but not added still belongs to this code and is freed
            // before the archive is dropped.
            if (src) zip_source_free(src);
            zip_discard(zip);
            return error;
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(at), o.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        // A fixed date keeps a unit's archive, and so its key, the same from run to run.
        zip_file_set_mtime(zip, static_cast<zip_uint64_t>(at), 1'700'000'000, 0);
        const std::string digest = sha256_hex(file.bytes);
        plan.unit.files.push_back({file.path, file.bytes.size(), digest});
        // One "path NUL digest newline" record per file in archive order, so the content hash
        // depends only on paths and file bytes, not on compression or archive layout.
        hash_input += file.path + '\0' + digest + '\n';
    }
    if (zip_close(zip) != 0) {
        Error error = Error::msg("writing {}: {}", tmp.string(), zip_strerror(zip));
        zip_discard(zip);
        return error;
    }
    // The blob key and size come from the finished archive, so changing --compression changes the
    // key while contentHash stays the same.
    const manifest::FileDigest digest = TRY(manifest::sha256_file(tmp));
    plan.unit.blob = {digest.sha256, digest.size};
    plan.unit.contentHash = sha256_hex(hash_input);
    const fs::path dest = o.out / manifest::blob_path(plan.unit.blob);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    // The archive is moved to its key-derived path only after it is complete; on any failure the
    // temporary file is removed.
    if (!ec) fs::rename(tmp, dest, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Error::os(ec).context("storing {}", dest.string());
    }
    return ok();
}

// Several workers write blobs; the first failure stops the others from taking more work and is
// reported here, once they are all done.
void write_blobs(const Options& o, std::vector<UnitPlan*>& plans)
{
    // Shared cursor: fetch_add hands each plan index to exactly one worker.
    std::atomic<size_t> next{0};
    std::mutex failed_mutex;
    std::optional<Error> failed;
    std::vector<std::thread> threads;
    // hardware_concurrency may report 0, hence the floor of 1; no more workers start than there
    // are plans.
    const size_t n = std::min<size_t>(plans.size(), std::max(1u, std::thread::hardware_concurrency()));
    for (size_t t = 0; t < n; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < plans.size();) {
                Status written = write_blob(o, *plans[i]);
                if (written) continue;
                std::lock_guard lock(failed_mutex);
                // Only the first error is kept; later ones from other workers are dropped.
                if (!failed) failed = std::move(written.error());
                // Moving the cursor past the end makes every worker stop once its current blob is
                // done.
                next.store(plans.size());
            }
        });
    for (auto& t : threads) t.join();
    // Reported only after all threads have joined, so fail never exits while a worker is still
    // writing.
    if (failed) fail(failed->message());
}

// Optional model, title and set appear only when set; ordered_json keeps the keys in the order
// written here.
ojson unit_json(const manifest::Unit& u)
{
    ojson j;
    j["id"] = u.id;
    j["kind"] = std::string(manifest::unit_kind_name(u.kind));
    if (u.model) j["model"] = *u.model;
    if (u.meta && u.meta->title) j["meta"] = {{"title", *u.meta->title}};
    if (u.set) j["set"] = *u.set;
    j["contentHash"] = u.contentHash;
    j["blob"] = {{"key", u.blob.key}, {"size", u.blob.size}};
    ojson files = ojson::array();
    for (const auto& f : u.files) files.push_back(manifest::serialize_file_entry(f));
    j["files"] = std::move(files);
    return j;
}

std::string gzip_bytes(const std::string& text)
{
    z_stream z{};
    // A window-bits value of 15 + 16 asks zlib for a gzip header and trailer instead of a zlib
    // wrapper.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound plus margin so a single Z_FINISH call can finish; any other result
    // is treated as failure.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("gzip failed");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes beside the target and then renames over it, so a reader sees either the old file or the
// new one in full.
void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    const fs::path tmp = path.string() + ".tmp";
    std::ofstream(tmp, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::rename(tmp, path);
}

// The release document, then the pointer that makes it current.
void publish(const Options& o, const manifest::Release& r, const ojson& package_manifest, bool gzip)
{
    ojson doc;
    doc["schema"] = r.schema;
    doc["addon"] = r.addon;
    doc["version"] = r.version;
    doc["packageFolder"] = r.packageFolder;
    doc["sims"] = r.sims;
    doc["packageManifest"] = package_manifest;
    ojson units = ojson::array();
    for (const auto& u : r.units) units.push_back(unit_json(u));
    doc["units"] = std::move(units);
    // The same add-on and version map to the same path, so publishing a version again overwrites
    // that release.
    const std::string rel = fmt::format("releases/{}/{}.json{}", r.addon, r.version, gzip ? ".gz" : "");
    const std::string text = doc.dump(2);
    write_file(o.out / rel, gzip ? gzip_bytes(text) : text);
    // The pointer is written after the release document, so it never names a release that is not
    // yet on disk.
    write_file(o.out / install::channel_pointer_path(r.addon, o.channel), ojson{{"release", rel}}.dump(2));
}

// bytes sums the unpacked file sizes and blobBytes the archive sizes, which shows how much
// compression saved.
void print_summary(const manifest::Release& r, const manifest::Unit* changed)
{
    uint64_t files = 0, bytes = 0, blob_bytes = 0;
    for (const auto& u : r.units) {
        files += u.files.size();
        blob_bytes += u.blob.size;
        for (const auto& f : u.files) bytes += f.size;
    }
    ojson s{{"version", r.version}, {"units", r.units.size()}, {"files", files},
            {"bytes", bytes},       {"blobBytes", blob_bytes}};
    if (changed) s["changed"] = {{"unit", changed->id}, {"blobBytes", changed->blob.size}};
    std::printf("%s\n", s.dump().c_str());
}

void write_pipeline_lists(const fs::path& dir, const manifest::Release& r)
{
    fs::create_directories(dir);
    // Each line holds a unit id and its blob key; each unit also gets its own .sums file holding
    // "digest *path" lines.
    std::ofstream units(dir / "units.txt");
    for (const auto& u : r.units) {
        units << u.id << ' ' << u.blob.key << '\n';
        std::ofstream sums(dir / (u.id + ".sums"));
        for (const auto& f : u.files) sums << f.sha256 << " *" << f.path << '\n';
    }
}

// Fixed package fields; only the version follows the release.
ojson package_manifest_for(const std::string& version)
{
    return {{"dependencies", ojson::array()},
            {"content_type", "AIRCRAFT"},
            {"title", "Velko synthetic traffic"},
            {"package_version", version},
            {"minimum_game_version", "1.0.0"}};
}

// A release of the add-on, its units still to come.
manifest::Release new_release(const Options& o)
{
    manifest::Release r;
    r.schema = 1;
    r.addon = o.addon;
    r.version = o.version.value_or("1.0.0");
    r.packageFolder = o.addon;
    r.sims = {"msfs2024", "msfs2020"};
    return r;
}

int generate(const Options& o)
{
    // For 16,777,216 bytes over 24 units, each unit gets 699,050 and the last also takes the
    // remainder of 16, giving 699,066.
    const uint64_t per_unit = o.total_bytes / o.units;
    std::vector<UnitPlan> plans(o.units);
    manifest::Release r = new_release(o);
    for (uint64_t i = 0; i < o.units; ++i) {
        UnitPlan& p = plans[i];
        p.index = i;
        // Distinct per unit and per --seed, so no two units of one release share generated bytes.
        p.content_seed = o.seed * 100'003 + i;
        p.sizes = file_sizes(per_unit + (i + 1 == o.units ? o.total_bytes % o.units : 0), o.files_per_unit);
        p.unit.id = unit_id(i);
        // Unit 0 is the common unit; every later one is a livery titled with its index.
        p.unit.kind = i == 0 ? manifest::UnitKind::common : manifest::UnitKind::livery;
        if (i > 0) p.unit.meta = manifest::LiveryMeta{fmt::format("Livery {}", i), {}, {}, {}};
        // Models are given to units in turn, so with two models units 0, 2, 4 get the first.
        if (!o.models.empty()) p.unit.model = o.models[i % o.models.size()];
        // With sets, every (sets+1)-th unit belongs to none, so a plain install still gets content.
        if (!o.sets.empty() && i % (o.sets.size() + 1) != 0) p.unit.set = o.sets[i % (o.sets.size() + 1) - 1];
    }
    std::vector<UnitPlan*> todo;
    for (auto& p : plans) todo.push_back(&p);
    // Blob writing fills each unit's files, blob and contentHash, so units are moved into the
    // release only after it returns.
    write_blobs(o, todo);
    for (auto& p : plans) r.units.push_back(std::move(p.unit));
    publish(o, r, package_manifest_for(r.version), o.gzip);
    if (!o.pipeline_lists.empty()) write_pipeline_lists(o.pipeline_lists, r);
    print_summary(r, nullptr);
    return 0;
}

// A single common unit holding the folder's files; sizes and content seed stay unused because from
// is set.
int publish_folder(const Options& o)
{
    manifest::Release r = new_release(o);
    UnitPlan p;
    p.from = o.from;
    p.unit.id = unit_id(0);
    p.unit.kind = manifest::UnitKind::common;
    std::vector<UnitPlan*> todo{&p};
    write_blobs(o, todo);
    r.units.push_back(std::move(p.unit));
    publish(o, r, package_manifest_for(r.version), o.gzip);
    print_summary(r, nullptr);
    return 0;
}

int change_unit(const Options& o)
{
    // The change starts from whatever release the channel pointer currently names in the output
    // folder.
    auto pointer_text = std::ifstream(o.out / install::channel_pointer_path(o.addon, o.channel), std::ios::binary);
    if (!pointer_text) fail("the output folder has no such channel to change");
    std::stringstream s;
    s << pointer_text.rdbuf();
    auto pointer = manifest::read_channel_pointer(s.str());
    if (!pointer) fail(pointer.error().message());
    const std::string old_release = pointer->release;
    auto release = install::read_release_file(o.out / old_release);
    if (!release) fail(release.error().message());
    manifest::Release r = std::move(*release);
    // The unit: its id, or its index in the release.
    auto it = std::find_if(r.units.begin(), r.units.end(), [&](const auto& u) { return u.id == *o.change_unit; });
    // All-digit text is read as an index only when no unit has it as an id, and only an index
    // inside the release is accepted.
    if (it == r.units.end() && std::all_of(o.change_unit->begin(), o.change_unit->end(), ::isdigit)) {
        const uint64_t index = number("--change-unit", *o.change_unit);
        if (index < r.units.size()) it = r.units.begin() + static_cast<ptrdiff_t>(index);
    }
    if (it == r.units.end()) fail(fmt::format("the release has no unit {}", *o.change_unit));
    UnitPlan p;
    p.index = static_cast<uint64_t>(it - r.units.begin());
    // Another seed for the same sizes and paths: same shape, different bytes.
    p.content_seed = (o.seed + 7'919) * 100'003 + p.index;
    // Sizes come from the existing file list and generated_files rebuilds paths from the unit id
    // and index.
    for (const auto& f : it->files) p.sizes.push_back(f.size);
    p.unit = *it;
    std::vector<UnitPlan*> todo{&p};
    write_blobs(o, todo);
    *it = std::move(p.unit);
    // Without --version the suffix is added again on each run, as in "1.0.0-changed-changed".
    r.version = o.version.value_or(r.version + "-changed");
    // The new release keeps the old one's compression: gzipped only when the old path ends in
    // ".gz".
    const bool gzip = old_release.size() > 3 && old_release.ends_with(".gz");
    publish(o, r, package_manifest_for(r.version), gzip);
    // The iterator is still valid because the unit vector was never resized after it was found.
    print_summary(r, &*it);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    std::error_code ec;
    // The output folder is created before any mode runs, so blobs and releases have a root to go
    // under.
    fs::create_directories(o.out, ec);
    if (ec) fail(fmt::format("creating {}: {}", o.out.string(), ec.message()));
    // The change mode wins over --from; otherwise --from chooses publishing a folder over
    // generating units.
    if (o.change_unit) return change_unit(o);
    return o.from.empty() ? generate(o) : publish_folder(o);
}
