/*
 * Maps update error kinds to texts. fixed_text gives the built-in message for kinds that carry no
 * detail, fail builds the unexpected value with either text, and failure_group with
 * failure_sentence reduce every kind to one of three sentences for the user.
 */
#include "velko/update/error.hpp"

namespace velko::update {

std::string_view fixed_text(UpdateErrorKind kind)
{
    switch (kind) {
    case UpdateErrorKind::NoEndpoints: return "Updater does not have any endpoints set.";
    case UpdateErrorKind::NoRelease: return "Could not fetch a valid release JSON from the remote";
    case UpdateErrorKind::UnsupportedProcessor:
        return "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.";
    case UpdateErrorKind::UnsupportedSystem: return "Unsupported OS, expected one of `linux`, `darwin` or `windows`.";
    case UpdateErrorKind::NoExtractPath: return "Failed to determine updater package extract path.";
    case UpdateErrorKind::InsecureEndpoint:
        return "The configured updater endpoint must use a secure protocol like `https`.";
    case UpdateErrorKind::SignedVersionMissing:
        return "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
               "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
    // Other kinds get an empty text, so fail(kind) for them carries no message and callers pass
    // their own.
    default: return {};
    }
}

tl::unexpected<UpdateError> fail(UpdateErrorKind kind, std::string text)
{
    return tl::unexpected(UpdateError{kind, std::move(text)});
}

tl::unexpected<UpdateError> fail(UpdateErrorKind kind) { return fail(kind, std::string(fixed_text(kind))); }

FailureGroup failure_group(UpdateErrorKind kind)
{
    switch (kind) {
    case UpdateErrorKind::SignatureInvalid:
    case UpdateErrorKind::SignedVersionMismatch:
    case UpdateErrorKind::SignedVersionMissing: return FailureGroup::Signature;
    case UpdateErrorKind::HttpClient:
    case UpdateErrorKind::DownloadFailed: return FailureGroup::Transport;
    // Kinds not listed above fall into the Install group.
    default: return FailureGroup::Install;
    }
}

std::string_view failure_sentence(UpdateErrorKind kind)
{
    switch (failure_group(kind)) {
    case FailureGroup::Signature: return "The update failed its signature check and was not installed.";
    case FailureGroup::Transport: return "The update couldn't be downloaded. Check your connection and try again.";
    case FailureGroup::Install: break;
    }
    // Install's sentence comes after the switch, so a group value outside the enum also gets it.
    return "The update couldn't be installed. Try again, or download the installer from the website.";
}

} // namespace velko::update
