#pragma once
// The staging folder of an install: one folder per unit, a marker that says the unit is complete,
// and the blob files while they download.

#include "velko/base/error.hpp"
#include "velko/install/progress.hpp"
#include "velko/install/source.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/manifest/plan.hpp"
#include "velko/manifest/records.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velko::install {

inline constexpr std::string_view kStagingFolderName = manifest::kStagingFolderName;

struct StagingContext {
    ContentSource& source;
    std::filesystem::path staging; // the staging folder
    ProgressCounter& counter;      // the downloading stage's
    // What count_bytes_on_hand found of each unit before staging began: the bytes it counted, and
    // whether the unit's marker matched (read there once, as nothing else writes it meanwhile).
    struct OnHand {
        uint64_t bytes = 0;
        bool marked = false;
    };
    std::unordered_map<const manifest::Unit*, OnHand> on_hand = {};
};

std::filesystem::path staging_folder(const std::filesystem::path& package_folder);
std::filesystem::path unit_folder(const std::filesystem::path& staging, std::string_view unit_id);
std::filesystem::path staging_marker(const std::filesystem::path& staging, std::string_view unit_id);
std::filesystem::path blob_file(const std::filesystem::path& staging, const manifest::Blob& blob);

struct ForcedSplit {
    std::vector<const manifest::Unit*> forced;
    std::vector<const manifest::Unit*> rest;
};
ForcedSplit split_forced_units(const std::vector<const manifest::Unit*>& units, const std::set<std::string>& forced);

// Counts in what the staging folder already holds of the units: the whole blob of a unit staged by
// an earlier run, and the part of a blob that an earlier download left and the source goes on from.
// Called before the stage's first report, so the byte counts grow from there only by bytes that are
// transferred, and a rate worked out from them never takes these for a burst of network traffic.
void count_bytes_on_hand(StagingContext& context, const std::vector<const manifest::Unit*>& units);

// Leaves the unit's files checked in its unit folder with its marker written, reusing a complete
// staged copy whose marker count_bytes_on_hand found.
Status stage_unit(StagingContext& context, const manifest::Unit& unit);

// Stages every unit on the worker pool; the error is that of the failing unit that comes first in
// `units`.
Status stage_units(StagingContext& context, const std::vector<const manifest::Unit*>& units);

// The progress callback of one blob's download; `last_count` belongs to that download alone.
Status report_download_progress(ProgressCounter& counter, uint64_t& last_count, uint64_t bytes_so_far);

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of the data.
using ByteReader = std::function<Result<size_t>(char* buffer, size_t size)>;

// Copies everything `reader` gives to the open file descriptor `fd`, hashing it on the way.
Result<manifest::FileDigest> copy_and_hash(const ByteReader& reader, int fd);

// An entry name as stored in a zip archive: UTF-8 when the entry says so, else code page 437.
std::string decode_zip_name(std::string_view raw, bool utf8_flag);

} // namespace velko::install
