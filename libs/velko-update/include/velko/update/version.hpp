#pragma once
// Semantic versions and the order in which the self-update offers them.

#include "velko/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::update {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;   // the pre-release part without its "-", empty when none
    std::string build; // the build metadata without its "+", empty when none

    // The canonical text: major.minor.patch, then "-pre" and "+build" when present.
    std::string text() const;
    bool operator==(const Version&) const = default;
};

// Strict Semantic Versioning 2.0.0: no leading zeros in numbers, identifiers of
// [0-9A-Za-z-], none empty.
Result<Version> parse_version(std::string_view text);
// The text without its leading "v" characters, as channel files and signatures may write it.
std::string_view without_v(std::string_view text);

// Semantic Versioning precedence; build metadata is ignored. Negative, zero or positive.
int compare_precedence(const Version& a, const Version& b);
// The build metadata order of the self-update: identifiers from the left, all-digit ones by
// significant digits, then digits, then leading zeros; all-digit below others; others in ASCII
// order; a prefix below the longer list. No metadata counts as one empty identifier.
int compare_build(std::string_view a, std::string_view b);
// Precedence, then build metadata: the order in which one version ranks above another.
int compare_versions(const Version& a, const Version& b);

// Whether a release is offered to the running version. On the stable channel a running
// pre-release is offered any other version, so it can be brought back to the stable release.
bool release_is_update(bool stable_channel, const Version& running, const Version& release);
// Whether the offered version ranks below the running one; false when either doesn't parse.
bool is_downgrade(std::string_view offered, std::string_view running);

} // namespace velko::update
