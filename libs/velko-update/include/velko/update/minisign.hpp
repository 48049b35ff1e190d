#pragma once
// Minisign public-key and signature files, and their verification with libsodium.

#include "velko/base/error.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velko::update {

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": over the BLAKE2b-512 of the file; "Ed": over the file itself
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// The text of a .pub file: an untrusted comment line and the key line.
Result<MinisignPublicKey> read_public_key(std::string_view text);
// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
// Lines end in "\n" or "\r\n".
Result<MinisignSignature> read_signature(std::string_view text);

// The key ids must match, the signature must hold over the bytes, and the global signature over
// the signature and the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes);

// The same check over bytes that arrive in pieces, such as a file read in chunks: a pre-hashed
// signature is hashed as the pieces come, so the whole file never has to be in memory; a legacy
// one ("Ed") signs the bytes themselves, so those are kept until finish().
class MinisignVerifier {
public:
    MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
    void update(std::string_view piece);
    Status finish();

private:
    const MinisignPublicKey& key_;
    const MinisignSignature& signature_;
    crypto_generichash_state hash_{};
    std::string kept_;
};

} // namespace velko::update
