/*
 * Turns the base64 text of a minisign key and signature into a verified installer. verify_update
 * decodes both texts and parses them with read_public_key and read_signature, then checks the
 * bytes with verify_minisign. check_signed_version then ties the trusted comment's version to the
 * one the endpoint offered. Only after all of this are the bytes moved into a VerifiedInstaller,
 * and each failure maps to its own UpdateErrorKind.
 */
#include "velko/update/signature.hpp"

#include "velko/base/text.hpp"
#include "velko/update/version.hpp"

#include <sodium.h>

namespace velko::update {

UpdateResult<std::string> decode_minisign_text(std::string_view base64)
{
    if (sodium_init() < 0) return fail(UpdateErrorKind::Base64Invalid, "libsodium could not be initialised");
    // Every 4 base64 characters decode to at most 3 bytes, so this leaves room for any valid
    // input. For example, 8 characters get a 9-byte buffer, which is cut to the real length below.
    std::string out(base64.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size()) {
        // The offset is where decoding stopped, or 0 when the decoder gave no position.
        const size_t at = end == nullptr ? 0 : static_cast<size_t>(end - base64.data());
        return fail(UpdateErrorKind::Base64Invalid, fmt::format("invalid base64 at offset {}", at));
    }
    out.resize(length);
    // The decoded file must be UTF-8 text before it is parsed as lines.
    if (!is_valid_utf8(out))
        return fail(UpdateErrorKind::SignatureNotText,
                    fmt::format("The text {} can't be decoded as UTF-8 text. Give the base64 encoding of a minisign "
                                "signature or public-key file.",
                                debug_quote(base64)));
    return out;
}

UpdateResult<void> check_signed_version(std::string_view trusted_comment, std::string_view offered_version,
                                        bool require_signed_version)
{
    size_t start = 0;
    for (;;) {
        // Walks the tab-separated fields; the first one starting with "version:" decides, and
        // later ones are never read. Example: "timestamp:1\tversion:v1.2.0" against an offered
        // "1.2.0" matches once without_v removes the 'v'.
        const size_t tab = std::min(trusted_comment.find('\t', start), trusted_comment.size());
        const std::string_view field = trusted_comment.substr(start, tab - start);
        if (field.starts_with("version:")) {
            const std::string_view signed_text = field.substr(8);
            auto signed_version = parse_version(without_v(signed_text));
            auto offered = parse_version(without_v(offered_version));
            // When both sides parse, they are compared as versions; otherwise the raw texts must
            // be identical.
            const bool same = signed_version && offered ? *signed_version == *offered : signed_text == offered_version;
            if (same) return {};
            return fail(UpdateErrorKind::SignedVersionMismatch,
                        fmt::format("The update was signed for version {} but the update endpoint announced version "
                                    "{}. The endpoint response may have been tampered with to force installing a "
                                    "different release.",
                                    signed_text, offered_version));
        }
        if (tab == trusted_comment.size()) break;
        start = tab + 1;
    }
    // A comment without any version field passes only when a signed version is not required.
    if (require_signed_version) return fail(UpdateErrorKind::SignedVersionMissing);
    return {};
}

UpdateResult<VerifiedInstaller> verify_update(std::string bytes, std::string_view signature_base64,
                                              std::string_view public_key_base64, std::string_view offered_version,
                                              bool require_signed_version)
{
    auto key_text = decode_minisign_text(public_key_base64);
    if (!key_text) return tl::unexpected(std::move(key_text.error()));
    auto key = read_public_key(*key_text);
    if (!key) return fail(UpdateErrorKind::SignatureInvalid, key.error().message());
    auto sig_text = decode_minisign_text(signature_base64);
    if (!sig_text) return tl::unexpected(std::move(sig_text.error()));
    auto sig = read_signature(*sig_text);
    if (!sig) return fail(UpdateErrorKind::SignatureInvalid, sig.error().message());
    if (auto st = verify_minisign(*key, *sig, bytes); !st)
        return fail(UpdateErrorKind::SignatureInvalid, st.error().message());
    if (auto st = check_signed_version(sig->trusted_comment, offered_version, require_signed_version); !st)
        return tl::unexpected(std::move(st.error()));
    // The bytes get here only after every check above has passed.
    return VerifiedInstaller(std::move(bytes));
}

} // namespace velko::update
