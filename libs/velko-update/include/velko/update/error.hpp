#pragma once
// The update component's errors: a kind the callers decide on, and the text that goes to the log.

#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace velko::update {

enum class UpdateErrorKind {
    NoEndpoints,
    FileSystem,
    VersionInvalid,
    DocumentInvalid,
    NoRelease,
    UnsupportedProcessor,
    UnsupportedSystem,
    NoExtractPath,
    AddressInvalid,
    HttpClient,
    PlatformMissing,
    PlatformsMissing,
    DownloadFailed,
    SignatureInvalid,
    Base64Invalid,
    SignatureNotText,
    InsecureEndpoint,
    SignedVersionMismatch,
    SignedVersionMissing,
    // The downloaded file starts like none of the installer kinds.
    InstallerUnknown,
    // A zip archive that can't be read, holds no installer, or has an entry that is no plain
    // relative name.
    ArchiveInvalid,
    // The download is larger than an installer may be.
    InstallerTooLarge,
};

struct UpdateError {
    UpdateErrorKind kind;
    std::string text;
};

template <typename T>
using UpdateResult = tl::expected<T, UpdateError>;

// An error with the text given.
tl::unexpected<UpdateError> fail(UpdateErrorKind kind, std::string text);
// An error of a kind whose text is fixed (NoEndpoints, NoRelease, UnsupportedProcessor,
// UnsupportedSystem, NoExtractPath, InsecureEndpoint, SignedVersionMissing).
tl::unexpected<UpdateError> fail(UpdateErrorKind kind);
std::string_view fixed_text(UpdateErrorKind kind);

// The three ways an install can fail, as the user is told.
enum class FailureGroup { Signature, Transport, Install };
FailureGroup failure_group(UpdateErrorKind kind);
// The sentence the user sees for a failed download, signature check or install.
std::string_view failure_sentence(UpdateErrorKind kind);

// The component's log lines go to the caller, which owns the logging targets.
enum class LogLevel { Info, Error };
using LogSink = std::function<void(LogLevel level, std::string_view target, const std::string& line)>;

// The target of the component's own lines about requests and answers.
inline constexpr std::string_view kComponentLogTarget = "velko_update";

} // namespace velko::update
