#include "velko/update/minisign.hpp"
#include "velko/update/signature.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads the input as a signature file and as a public-key file, and checks a signature read from
// it against the key it names, so the verifier sees every shape the reader lets through.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = velko::update::read_public_key(text);
    auto sig = velko::update::read_signature(text);
    if (sig) {
        velko::update::MinisignPublicKey same_id;
        same_id.key_id = sig->key_id;
        (void)velko::update::verify_minisign(same_id, *sig, "file");
        (void)velko::update::check_signed_version(sig->trusted_comment, "1.0.2", true);
    }
    (void)velko::update::decode_minisign_text(text);
    if (!key) (void)key.error().message();
    return 0;
}
