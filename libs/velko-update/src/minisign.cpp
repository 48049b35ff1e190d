/*
 * Reads minisign public-key and signature files and checks a signature against data. The parsers
 * split the file into lines, decode the base64 line with decode_exact and copy fixed-size fields
 * out of the raw bytes. verify_minisign checks a whole buffer at once, while MinisignVerifier
 * takes the data in pieces through update and checks it in finish. Both end in check_signature,
 * which compares key ids and verifies the two Ed25519 signatures with libsodium.
 */
#include "velko/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace velko::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a file, each without its "\n" or "\r\n"; a last line without an end counts too.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Strict standard base64 of exactly `size` bytes.
Status decode_exact(std::string_view base64, uint8_t* out, size_t size, const char* what)
{
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_init() < 0) return Error("libsodium could not be initialised");
    // The decoder stops at the first character it can't use, so an `end` short of the input means
    // trailing characters were left over. A decoding longer than `size` also fails here.
    if (sodium_base642bin(out, size, base64.data(), base64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size())
        return Error::msg("the {} line is not valid base64", what);
    if (length != size) return Error::msg("the {} line holds {} bytes, expected {}", what, length, size);
    return ok();
}

std::string key_id_text(const KeyId& id)
{
    // minisign shows the id as one little-endian number.
    std::string out;
    // Walks the bytes from last to first, so an id of 01 02 … 08 prints as 0807060504030201.
    for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
    return out;
}

} // namespace

Result<MinisignPublicKey> read_public_key(std::string_view text)
{
    const auto lines = split_lines(text);
    // Exactly two lines are required, so a trailing newline is fine but any extra line, even an
    // empty one, fails.
    if (lines.size() != 2) return Error::msg("a public key file has 2 lines, found {}", lines.size());
    if (!lines[0].starts_with(kUntrusted)) return Error("the public key file has no untrusted comment line");
    // 42 raw bytes: two algorithm bytes, the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10.
    uint8_t raw[42];
    TRY(decode_exact(lines[1], raw, sizeof raw, "public key"));
    if (raw[0] != 'E' || raw[1] != 'd') return Error("the public key is not an Ed25519 key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return key;
}

Result<MinisignSignature> read_signature(std::string_view text)
{
    // What follows the fourth line is not read, as minisign reads no further either.
    const auto lines = split_lines(text);
    if (lines.size() < 4) return Error::msg("a signature file has 4 lines, found {}", lines.size());
    if (!lines[0].starts_with(kUntrusted)) return Error("the signature file has no untrusted comment line");
    if (!lines[2].starts_with(kTrusted)) return Error("the signature file has no trusted comment line");
    // 74 raw bytes: two algorithm bytes, the 8-byte key id at offset 2 and the 64-byte signature
    // at offset 10.
    uint8_t raw[74];
    TRY(decode_exact(lines[1], raw, sizeof raw, "signature"));
    MinisignSignature sig;
    // "ED" marks a signature over the file's BLAKE2b-512 hash, and "Ed" one over the file itself.
    if (raw[0] == 'E' && raw[1] == 'D') sig.prehashed = true;
    else if (raw[0] == 'E' && raw[1] == 'd') sig.prehashed = false;
    else return Error("the signature algorithm is not supported");
    std::memcpy(sig.key_id.data(), raw + 2, 8);
    std::memcpy(sig.signature.data(), raw + 10, 64);
    // Kept exactly as split_lines left it, because the global signature is checked over these very
    // bytes.
    sig.trusted_comment = lines[2].substr(kTrusted.size());
    TRY(decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size(), "global signature"));
    return sig;
}

namespace {

// The key ids must match, the signature must hold over what it signs (the file or its BLAKE2b-512),
// and the global signature over the signature and the trusted comment.
Status check_signature(const MinisignPublicKey& key, const MinisignSignature& sig, const unsigned char* signed_data,
                       size_t size)
{
    if (sodium_init() < 0) return Error("libsodium could not be initialised");
    // Checked before the signatures, so a wrong key reports both ids instead of a bare mismatch.
    if (sig.key_id != key.key_id)
        return Error::msg("the signature was made with key {}, not with the public key {}", key_id_text(sig.key_id),
                          key_id_text(key.key_id));
    if (crypto_sign_verify_detached(sig.signature.data(), signed_data, size, key.key.data()) != 0)
        return Error("the signature does not match the file");
    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment can't be changed without breaking it.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return Error("the trusted comment's signature does not match");
    return ok();
}

} // namespace

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view bytes)
{
    if (sodium_init() < 0) return Error("libsodium could not be initialised");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!sig.prehashed) return check_signature(key, sig, data, bytes.size());
    // crypto_generichash at its maximum length is BLAKE2b-512, the hash that prehashed signatures
    // are made over.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, bytes.size(), nullptr, 0);
    return check_signature(key, sig, digest, sizeof digest);
}

// Construct, call update for each piece in file order, then call finish; the hash and the kept
// copy both depend on that order.
MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature)
    : key_(key), signature_(signature)
{
    if (sodium_init() >= 0 && signature_.prehashed)
        crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignVerifier::update(std::string_view piece)
{
    // Without prehashing, every piece is kept in memory until finish, because the plain signature
    // is checked over the whole file at once.
    if (signature_.prehashed)
        crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    else
        kept_.append(piece);
}

Status MinisignVerifier::finish()
{
    if (!signature_.prehashed)
        return check_signature(key_, signature_, reinterpret_cast<const unsigned char*>(kept_.data()), kept_.size());
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // The final digest equals what verify_minisign computes over the same bytes in one call.
    crypto_generichash_final(&hash_, digest, sizeof digest);
    return check_signature(key_, signature_, digest, sizeof digest);
}

} // namespace velko::update
