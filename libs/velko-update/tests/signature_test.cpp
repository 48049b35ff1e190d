/*
 * These tests check `verify_update` and the minisign readers against real signatures made by the
 * fixture's `SigningKey`, which calls the minisign tool. Results are folded into "ok" or "<kind
 * number> <text>" strings, so one comparison checks both the error kind and its exact message. The
 * cases cover both signing algorithms, tampered files and trusted comments, streamed verification,
 * the signed-version rule, and malformed keys and signature files.
 */
#include "velko/update/minisign.hpp"
#include "velko/update/signature.hpp"

#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::update {
namespace {

using testing::base64;
using testing::SigningKey;

// Turns a result into "ok", or into the numeric error kind followed by its text, so a single
// string equality checks both parts.
std::string outcome(const UpdateResult<VerifiedInstaller>& r)
{
    return r ? "ok" : fmt::format("{} {}", static_cast<int>(r.error().kind), r.error().text);
}
// Builds an expected value in the same "<kind number> <text>" form that `outcome` produces for a
// failure.
std::string kind(UpdateErrorKind k, std::string text) { return fmt::format("{} {}", static_cast<int>(k), text); }

class SignatureTest : public ::testing::Test {
protected:
    // Each key pair comes from running the minisign tool, so every test stops here if either
    // generation command failed.
    void SetUp() override { ASSERT_TRUE(key.ok() && other.ok()); }
    SigningKey key;
    SigningKey other;
    const std::string file = "MZ installer bytes";
};

TEST_F(SignatureTest, BothAlgorithmsVerifyAndTamperingFails)
{
    // The `legacy` flag makes the fixture pass `-l` to minisign, so each check below runs once per
    // signing algorithm.
    for (bool legacy : {false, true}) {
        const std::string sig = key.sign(file, "1.0.2", legacy);
        EXPECT_EQ(outcome(verify_update(file, sig, key.public_key(), "1.0.2", true)), "ok") << legacy;
        // The verified installer must carry exactly the bytes that were checked.
        EXPECT_EQ(verify_update(file, sig, key.public_key(), "1.0.2", true)->bytes(), file);
        EXPECT_EQ(outcome(verify_update(file + "x", sig, key.public_key(), "1.0.2", true)),
                  kind(UpdateErrorKind::SignatureInvalid, "the signature does not match the file"));
        // Only the prefix is compared, because the message goes on to name a key id that differs
        // with every generated key.
        EXPECT_TRUE(outcome(verify_update(file, other.sign(file, "1.0.2", legacy), key.public_key(), "1.0.2", true))
                        .starts_with(kind(UpdateErrorKind::SignatureInvalid, "the signature was made with key ")));
    }
    // A trusted comment changed after signing: the global signature catches it.
    std::string text = key.signature_text(file, "version:1.0.2");
    // 13 is the length of "version:1.0.2". The offered version is 1.0.3 to match the edited
    // comment, so the version rule passes and only the global signature can reject it.
    text.replace(text.find("version:1.0.2"), 13, "version:1.0.3");
    EXPECT_EQ(outcome(verify_update(file, base64(text), key.public_key(), "1.0.3", true)),
              kind(UpdateErrorKind::SignatureInvalid, "the trusted comment's signature does not match"));
    // Windows line ends read the same.
    std::string crlf;
    // Rewrites every "\n" of the signature file as "\r\n" before encoding it.
    for (char c : key.signature_text(file, "version:1.0.2")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(outcome(verify_update(file, base64(crlf), key.public_key(), "1.0.2", true)), "ok");
}

// A file read in pieces checks exactly as the whole file does, whichever algorithm signed it.
TEST_F(SignatureTest, PiecesVerifyAsTheWholeFileDoes)
{
    // At 65,536 bytes per piece this gives four full pieces and a last one of 37,856 bytes, so the
    // final piece is a short one.
    const std::string big(300'000, 'b');
    const auto pub = read_public_key(key.public_key_text());
    ASSERT_TRUE(pub);
    for (bool legacy : {false, true}) {
        const auto sig = read_signature(key.signature_text(big, "version:1.0.2", legacy));
        ASSERT_TRUE(sig);
        // The second input has the same length with its last byte changed, so only the final piece
        // differs.
        for (const std::string& bytes : {big, big.substr(0, big.size() - 1) + "c"}) {
            MinisignVerifier verifier(*pub, *sig);
            for (size_t at = 0; at < bytes.size(); at += 65'536) verifier.update(std::string_view(bytes).substr(at, 65'536));
            const Status pieces = verifier.finish();
            const Status whole = verify_minisign(*pub, *sig, bytes);
            // Streaming must succeed for the untouched file and fail for the altered one.
            EXPECT_EQ(pieces.has_value(), bytes == big) << legacy;
            // On failure, the streamed check and `verify_minisign` over the whole buffer must
            // report the same message.
            EXPECT_EQ(pieces ? "ok" : pieces.error().message(), whole ? "ok" : whole.error().message()) << legacy;
        }
    }
}

TEST_F(SignatureTest, SignedVersionRule)
{
    struct Case {
        std::string comment;
        std::string offered;
        bool require;
        std::string expected;
    };
    const std::string mismatch = "The update was signed for version 1.0.3 but the update endpoint announced version "
                                 "1.0.2. The endpoint response may have been tampered with to force installing a "
                                 "different release.";
    // A leading "v" in the signed field is stripped, even twice. Build metadata counts, so
    // "1.0.2+7" against "1.0.2" is a mismatch. "file:version:1.0.2" has no field that starts with
    // "version:", so it counts as missing.
    const Case cases[] = {
        {"timestamp:1\tfile:a.exe\tversion:1.0.2", "1.0.2", true, "ok"},
        {"timestamp:1\tfile:a.exe\tversion:v1.0.2", "1.0.2", true, "ok"},
        {"version:vv1.0.2+7", "1.0.2+7", true, "ok"},
        {"timestamp:1\tversion:1.0.3", "1.0.2", true, kind(UpdateErrorKind::SignedVersionMismatch, mismatch)},
        {"version:1.0.2+7", "1.0.2", true, "mismatch"},
        {"version:nightly", "nightly", true, "ok"}, // neither parses: compared as text
        {"version:1.0.3\tversion:1.0.2", "1.0.2", true, "mismatch"}, // the first field decides
        {"timestamp:1\tfile:a.exe", "1.0.2", true,
         kind(UpdateErrorKind::SignedVersionMissing, std::string(fixed_text(UpdateErrorKind::SignedVersionMissing)))},
        {"timestamp:1\tfile:a.exe", "1.0.2", false, "ok"},
        {"file:version:1.0.2", "1.0.2", true, "missing"},
    };
    for (const Case& c : cases) {
        const std::string sig = base64(key.signature_text(file, c.comment));
        const std::string got = outcome(verify_update(file, sig, key.public_key(), c.offered, c.require));
        // The "mismatch" and "missing" rows check only the error kind, not the full message.
        if (c.expected == "mismatch")
            EXPECT_TRUE(got.starts_with(kind(UpdateErrorKind::SignedVersionMismatch, ""))) << c.comment << ": " << got;
        else if (c.expected == "missing")
            EXPECT_TRUE(got.starts_with(kind(UpdateErrorKind::SignedVersionMissing, ""))) << c.comment << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.comment;
    }
}

TEST_F(SignatureTest, UnreadableKeysAndSignatures)
{
    const std::string sig_text = key.signature_text(file, "version:1.0.2");
    const std::string sig = base64(sig_text);
    const std::string pub = key.public_key();
    struct Case {
        std::string signature;
        std::string public_key;
        std::string expected;
    };
    // These cases cover bad base64 in either argument, a decoded signature that is not UTF-8 text,
    // too few lines, a bad public key line and a missing untrusted comment. A trailing blank line,
    // or extra lines after the fourth, still verify, but a trailing space on the global signature
    // line does not.
    const Case cases[] = {
        {"not base64!", pub, kind(UpdateErrorKind::Base64Invalid, "invalid base64 at offset 3")},
        {sig, pub.substr(0, pub.size() - 1), kind(UpdateErrorKind::Base64Invalid, "invalid base64 at offset 151")},
        {base64("\xff\xfe"), pub,
         kind(UpdateErrorKind::SignatureNotText, "The text \"//4=\" can't be decoded as UTF-8 text. Give the base64 "
                                                 "encoding of a minisign signature or public-key file.")},
        {base64("just text"), pub, kind(UpdateErrorKind::SignatureInvalid, "a signature file has 4 lines, found 1")},
        {sig, base64("untrusted comment: x\nRWQ\n"),
         kind(UpdateErrorKind::SignatureInvalid, "the public key line is not valid base64")},
        {base64(sig_text.substr(sig_text.find('\n') + 1) + "x\n"), pub,
         kind(UpdateErrorKind::SignatureInvalid, "the signature file has no untrusted comment line")},
        // minisign reads four lines and nothing after them, but takes no space in them.
        {base64(sig_text + "\n"), pub, "ok"},
        {base64(sig_text + "more\r\nlines"), pub, "ok"},
        {base64(sig_text.substr(0, sig_text.size() - 1) + " \n\n"), pub,
         kind(UpdateErrorKind::SignatureInvalid, "the global signature line is not valid base64")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(verify_update(file, c.signature, c.public_key, "1.0.2", true)), c.expected) << c.signature;
}

// The first parse reads a fixed public key file. `key_id[0]` is 0xFF, the last pair of the id
// printed in the comment, and `key_id[7]` is 0x33, the first pair, so the stored id runs in
// reverse order of the printed one.
TEST(MinisignReader, Files)
{
    const std::string pub = "untrusted comment: minisign public key 33A06E02441762FF\n"
                            "RWT/YhdEAm6gM/l81umF90Eis55SedLkHNkpMBCB1qu5oZ95smYHBnT2\n";
    auto key = read_public_key(pub);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_id[0], 0xFF);
    EXPECT_EQ(key->key_id[7], 0x33);
    // Each bad file must be rejected with exactly this message. The last one is the good file plus
    // one more newline, which counts as a third line.
    const std::pair<std::string, std::string> bad_keys[] = {
        {"RWT/YhdEAm6gM/l81umF90Eis55SedLkHNkpMBCB1qu5oZ95smYHBnT2\n", "a public key file has 2 lines, found 1"},
        {"comment\nRWT/YhdEAm6gM/l81umF90Eis55SedLkHNkpMBCB1qu5oZ95smYHBnT2\n",
         "the public key file has no untrusted comment line"},
        {"untrusted comment: x\nRWT/YhdEAm6gM/l81umF90Eis55SedLkHNkpMBCB1qu5oZ95smYH\n",
         "the public key line holds 39 bytes, expected 42"},
        {"untrusted comment: x\nAAT/YhdEAm6gM/l81umF90Eis55SedLkHNkpMBCB1qu5oZ95smYHBnT2\n",
         "the public key is not an Ed25519 key"},
        {pub + "\n", "a public key file has 2 lines, found 3"},
    };
    for (const auto& [text, message] : bad_keys) {
        auto r = read_public_key(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), message);
    }
}

} // namespace
} // namespace velko::update
