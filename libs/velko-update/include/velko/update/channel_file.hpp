#pragma once
// The update server's channel file and the choice of the entry that fits this build.

#include "velko/base/error.hpp"
#include "velko/update/error.hpp"
#include "velko/update/version.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::update {

struct UpdatePlatformEntry {
    std::string url;
    std::string signature;
};

struct UpdateChannelFile {
    Version version; // from `version` or `name`, leading "v" characters dropped
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // an RFC 3339 date-time, checked for form
    std::optional<std::map<std::string, UpdatePlatformEntry>> platforms;
    std::optional<std::string> url; // the top-level pair, read only without `platforms`
    std::optional<std::string> signature;
};

// Reads the document with the strict JSON reader; a failure is the reader's message, or one of
// the sentences about a missing top-level `url` or `signature`.
Result<UpdateChannelFile> read_channel_file(std::string_view json);

// Whether a text parses as an address (scheme and host); the failure is the URL parser's text.
Status check_address(std::string_view address);
// The RFC 3339 date-time check of `pub_date`.
Status check_date_time(std::string_view text);

// The platform keys this build looks for, in order: "windows-x86_64-<kind>" when the build names
// its installer kind, then "windows-x86_64".
std::vector<std::string> platform_keys(std::optional<std::string_view> installer_kind);

// The entry of the first key present in `platforms`, or the top-level pair without `platforms`.
UpdateResult<UpdatePlatformEntry> choose_entry(const UpdateChannelFile& file,
                                               const std::vector<std::string>& keys);

} // namespace velko::update
