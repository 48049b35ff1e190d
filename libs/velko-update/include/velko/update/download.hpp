#pragma once
// The download of an offered installer into memory, and its signature check.

#include "velko/install/http.hpp"
#include "velko/update/check.hpp"
#include "velko/update/signature.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace velko::update {

// The most an installer may weigh; a larger answer fails before it fills memory.
inline constexpr uint64_t kMaxInstallerBytes = uint64_t{512} << 20;

// Called for every chunk received, with its length and the answer's Content-Length.
using ChunkProgress = std::function<void(uint64_t chunk, std::optional<uint64_t> total)>;

// One GET of the offer's address within the offer's time-out, then the signature check of the
// whole file. Nothing is written anywhere.
UpdateResult<VerifiedInstaller> download_update(const OfferedUpdate& offer, install::HttpAgent& agent,
                                                const ChunkProgress& progress,
                                                uint64_t max_bytes = kMaxInstallerBytes);

} // namespace velko::update
