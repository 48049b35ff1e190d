#pragma once
// The signature rule of update installers: a minisign signature by the build's key, whose
// trusted comment names the version the channel file announced.

#include "velko/update/error.hpp"
#include "velko/update/minisign.hpp"

#include <string>
#include <string_view>

namespace velko::update {

// Installer bytes whose signature and signed version have passed. Only verify_update makes one,
// so nothing unverified can reach the disk or the launcher.
class VerifiedInstaller {
public:
    std::string_view bytes() const { return bytes_; }

private:
    friend UpdateResult<VerifiedInstaller> verify_update(std::string, std::string_view, std::string_view,
                                                         std::string_view, bool);
    explicit VerifiedInstaller(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

// A base64 text (standard alphabet, padded) that must decode to UTF-8 text: the form in which
// the build carries its public key and the channel file its signatures.
UpdateResult<std::string> decode_minisign_text(std::string_view base64);

// The first tab-separated field of the trusted comment that begins with "version:" must name the
// offered version; without one, the check fails only when `require_signed_version` is on.
UpdateResult<void> check_signed_version(std::string_view trusted_comment, std::string_view offered_version,
                                        bool require_signed_version);

// The whole check: key and signature texts decoded and read, the signature verified over the
// bytes, the signed version checked.
UpdateResult<VerifiedInstaller> verify_update(std::string bytes, std::string_view signature_base64,
                                              std::string_view public_key_base64, std::string_view offered_version,
                                              bool require_signed_version);

} // namespace velko::update
