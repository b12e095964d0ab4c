// Minisign checks with a key pair made by the test: what a release signature must satisfy.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "src/base/base64.h"
#include "src/platform/minisign.h"
#include "src/platform/update_manifest.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

// EVP_EncodeBlock writes four characters for every started group of three bytes and then a NUL,
// hence the extra 1 in the size. A signature blob of 2 + 8 + 64 = 74 bytes needs 4 * 25 + 1 = 101.
// The returned count leaves the NUL out, so the resize cuts it off; left in, it would end up
// inside the file text.
std::string base64(std::string_view raw) {
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A throwaway signing key, and minisign files made with it.
class Signer {
  public:
    // Each Signer draws a fresh random key, so two of them built with the same id still sign
    // differently. EVP_PKEY_keygen allocates the key because key_ starts as null, and the
    // destructor frees it.
    explicit Signer(std::string key_id) : key_id_(std::move(key_id)) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Signer() { EVP_PKEY_free(key_); }

    // The second line encodes 42 bytes: the two letters "Ed", the eight-byte key id and the 32 raw
    // key bytes. The id here and the one in sign() come from the same member, so a signature can
    // be matched to its key before any cryptography is done.
    std::string public_key_file() const {
        unsigned char pk[32];
        std::size_t len = 32;
        EVP_PKEY_get_raw_public_key(key_, pk, &len);
        return "untrusted comment: minisign public key\n" +
               base64("Ed" + key_id_ + std::string(reinterpret_cast<char*>(pk), 32)) + "\n";
    }

    // Builds the four lines of a signature file. The algorithm letters tell the verifier what was
    // signed: "ED" for the BLAKE2b-512 digest of the data, "Ed" for the data itself.
    std::string sign(std::string_view data, bool prehash,
                     std::string trusted = "timestamp:1 file:app") const {
        std::string message(data);
        if (prehash) {
            unsigned char d[64];
            unsigned int n = 0;
            EVP_Digest(data.data(), data.size(), d, &n, EVP_blake2b512(), nullptr);
            message.assign(reinterpret_cast<char*>(d), 64);
        }
        // The order matters: the global signature covers the 64 raw bytes of the first signature
        // followed by the comment text, without the "trusted comment: " prefix. This ties the
        // comment to this one signature, so neither can be exchanged alone.
        const std::string sig = raw_sign(message);
        const std::string global = raw_sign(sig + trusted);
        return "untrusted comment: signature\n" + base64((prehash ? "ED" : "Ed") + key_id_ + sig) +
               "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n";
    }

    // Ed25519 takes no separate digest, so the digest argument stays null, and OpenSSL signs with
    // it only through the one-shot EVP_DigestSign. The result is built with an explicit length
    // because a signature may contain zero bytes.
    std::string raw_sign(std::string_view m) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        unsigned char sig[64];
        std::size_t len = 64;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(m.data()), m.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), 64);
    }

  private:
    std::string key_id_;
    EVP_PKEY* key_ = nullptr;
};

// A view without a copy: the string passed in must outlive the use of the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, GoodSignaturesOfBothKinds) {
    // The id is eight bytes, none of them zero: the conversion from a literal to std::string would
    // stop at a zero byte and shorten the id.
    Signer signer("\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string error;
    auto key = parse_minisign_public_key(signer.public_key_file(), error);
    ASSERT_TRUE(key) << error;
    const std::string data = "the program's new build\n";
    // nullopt means accepted; a refusal comes back as its error text.
    EXPECT_EQ(verify_minisign(*key, signer.sign(data, true), bytes(data)), std::nullopt);
    EXPECT_EQ(verify_minisign(*key, signer.sign(data, false), bytes(data)), std::nullopt);
}

TEST(Minisign, RefusedSignatures) {
    Signer signer("\x01\x02\x03\x04\x05\x06\x07\x08");
    // With the same id, this signer's signatures get past the id comparison and can fail only in
    // the signature check itself. other_id differs in its first byte, so it is refused for the id
    // instead.
    Signer other_key_same_id("\x01\x02\x03\x04\x05\x06\x07\x08");
    Signer other_id("\x09\x02\x03\x04\x05\x06\x07\x08");
    std::string error;
    auto key = parse_minisign_public_key(signer.public_key_file(), error);
    ASSERT_TRUE(key);
    const std::string data = "the program's new build\n";
    std::string flipped = data;
    // Turns the space after "the" (0x20) into "!" (0x21): a change of one bit, with the length
    // unchanged.
    flipped[3] ^= 1;
    const std::string good = signer.sign(data, true);
    std::string edited_comment = good;
    // Only the comment text changes, so the signature over the data still matches and the refusal
    // has to come from the global signature.
    edited_comment.replace(edited_comment.find("file:app"), 8, "file:evil");
    struct Case {
        const char* what;
        std::string sig;
        std::string data;
        const char* error;
    };
    const Case cases[] = {
        {"a flipped byte", good, flipped, "the signature does not match the file"},
        {"a flipped byte, legacy", signer.sign(data, false), flipped,
         "the signature does not match the file"},
        {"another key id", other_id.sign(data, true), data, "the signature was made with another key"},
        {"another key", other_key_same_id.sign(data, true), data, "the signature does not match the file"},
        {"an edited trusted comment", edited_comment, data, "the signature's trusted comment was altered"},
        {"bad Base64", "untrusted comment: x\n@@@@\ntrusted comment: t\nAAAA\n", data,
         "invalid signature: bad encoding"},
        {"three lines", "untrusted comment: x\nAAAA\ntrusted comment: t\n", data,
         "invalid signature: expected four lines (comment, signature, trusted comment, global signature)"},
    };
    // An accepted signature would give nullopt, which equals no text, so each row checks both that
    // it is refused and that the reason is the right one.
    for (const auto& c : cases) EXPECT_EQ(verify_minisign(*key, c.sig, bytes(c.data)), c.error) << c.what;
}

// The manifest is unsigned: only the signed trusted comment tells which release the file is, so an
// older signed release offered under a newer version is refused.
TEST(Minisign, AReleaseIsInstalledOnlyAsTheVersionItsSignatureNames) {
    Signer signer("\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string error;
    auto key = parse_minisign_public_key(signer.public_key_file(), error);
    ASSERT_TRUE(key);
    const std::string old_build = "the program's build 0.4.0\n";
    struct Case {
        const char* offered;
        std::string trusted;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"0.4.0", "timestamp:1\tfile:larchbow-linux-x86_64\tversion:0.4.0", std::nullopt},
        {"0.4.0", "version:v0.4.0 timestamp:1 file:larchbow-linux-x86_64", std::nullopt},
        {"9.9.9", "timestamp:1\tfile:larchbow-linux-x86_64\tversion:0.4.0",
         "the signature is of version 0.4.0, not of the offered 9.9.9"},
        {"9.9.9", "timestamp:1\tfile:larchbow-9.9.9", "the signature names no version"},
        {"9.9.9", "timestamp:1\tversion:9.9.9.0\tfile:larchbow-linux-x86_64",
         "the signature is of version 9.9.9.0, not of the offered 9.9.9"},
        {"0.4.0", "timestamp:1\tversion:\tfile:larchbow-linux-x86_64", "the signature names no version"},
    };
    for (const auto& c : cases) {
        UpdateOffer offer;
        offer.version = c.offered;
        offer.platform = "linux-x86_64";
        // Signed anew for each row, so both signatures are valid and only the words of the comment
        // decide the result.
        offer.signature = signer.sign(old_build, true, c.trusted);
        EXPECT_EQ(verify_release(*key, offer, bytes(old_build)), c.error) << c.trusted;
    }
    // A trusted comment edited to name the offered version breaks the global signature.
    UpdateOffer forged;
    forged.version = "9.9.9";
    forged.platform = "linux-x86_64";
    forged.signature = signer.sign(old_build, true, "timestamp:1\tversion:0.4.0\tfile:larchbow-linux-x86_64");
    // Both texts have 13 characters. The comment now agrees with the offer, so the version
    // comparison alone would let it through; the global signature was made over the 0.4.0 text and
    // no longer fits.
    forged.signature.replace(forged.signature.find("version:0.4.0"), 13, "version:9.9.9");
    EXPECT_EQ(verify_release(*key, forged, bytes(old_build)), "the signature's trusted comment was altered");
}

// The manifest that names a platform's file is unsigned: a file signed for another platform (another
// architecture's program, another system's installer) of the same release is refused, and so is a
// signature that names no file; only the one signed as this platform's file is installed.
TEST(Minisign, AReleaseIsInstalledOnlyAsTheFileItsSignatureNamesForThisPlatform) {
    Signer signer("\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string error;
    auto key = parse_minisign_public_key(signer.public_key_file(), error);
    ASSERT_TRUE(key);
    // Pins the name that the rows below compare against.
    EXPECT_EQ(release_file_name("linux-x86_64"), "larchbow-linux-x86_64");
    const std::string build = "another platform's build of 0.4.2\n";
    struct Case {
        std::string trusted;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"timestamp:1\tfile:larchbow-linux-x86_64\tversion:0.4.2", std::nullopt},
        {"timestamp:1\tfile:larchbow-linux-aarch64\tversion:0.4.2",
         "the signature is of the file larchbow-linux-aarch64, not of this platform's larchbow-linux-x86_64"},
        {"timestamp:1\tfile:larchbow_0.4.2_x64-setup.exe\tversion:0.4.2",
         "the signature is of the file larchbow_0.4.2_x64-setup.exe, not of this platform's "
         "larchbow-linux-x86_64"},
        {"timestamp:1\tfile:larchbow\tversion:0.4.2",
         "the signature is of the file larchbow, not of this platform's larchbow-linux-x86_64"},
        {"timestamp:1\tfile:larchbow-linux-x86_64.sig\tversion:0.4.2",
         "the signature is of the file larchbow-linux-x86_64.sig, not of this platform's "
         "larchbow-linux-x86_64"},
        {"timestamp:1\tversion:0.4.2", "the signature names no file"},
        {"timestamp:1\tfile:\tversion:0.4.2", "the signature names no file"},
        // What does not print is shown as an escape: a CR or VT would draw the rest over the start.
        {"timestamp:1\tfile:evil\rlarchbow-linux-x86_64\x0b\tversion:0.4.2",
         "the signature is of the file evil\\u{d}larchbow-linux-x86_64\\u{b}, not of this platform's "
         "larchbow-linux-x86_64"},
        {"timestamp:1\tfile:a\\u{d}\xc2\x85\xe2\x80\xa8\x1b[2K\tversion:0.4.2",
         "the signature is of the file a\\\\u{d}\\u{85}\\u{2028}\\u{1b}[2K, not of this platform's "
         "larchbow-linux-x86_64"},
        {"timestamp:1\tversion:0.4.2\r\tfile:larchbow-linux-x86_64",
         "the signature is of version 0.4.2\\u{d}, not of the offered 0.4.2"},
    };
    for (const auto& c : cases) {
        UpdateOffer offer;
        // The same version for every row, so in all but the last row the file field decides; there
        // the CR kept in the version makes it differ from 0.4.2.
        offer.version = "0.4.2";
        offer.platform = "linux-x86_64";
        offer.signature = signer.sign(build, true, c.trusted);
        EXPECT_EQ(verify_release(*key, offer, bytes(build)), c.error) << c.trusted;
    }
}

// The download is checked as the file it was written to.
TEST(Minisign, AReleaseFileIsCheckedByItsBytesOnDisk) {
    Signer signer("\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string error;
    auto key = parse_minisign_public_key(signer.public_key_file(), error);
    ASSERT_TRUE(key);
    test::TempDir tmp;
    const std::string build(300000, 'b');
    UpdateOffer offer;
    offer.version = "0.4.2";
    offer.platform = "linux-x86_64";
    offer.signature = signer.sign(build, true, "timestamp:1\tfile:larchbow-linux-x86_64\tversion:0.4.2");
    // The second round writes 299999 bytes. As all bytes are equal, only the length differs from
    // what was signed.
    for (const bool whole : {true, false}) {
        auto file = ReleaseFile::create(tmp.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append(whole ? build : build.substr(1)));
        // A value is an error, so one is expected exactly when the file is not whole.
        EXPECT_EQ(verify_release_file(*key, offer, *file).has_value(), !whole);
    }
    // A file to which nothing was appended must be refused too, not taken as having nothing to
    // check.
    auto empty = ReleaseFile::create(tmp.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(verify_release_file(*key, offer, *empty));
}

TEST(Minisign, TheProgramsOwnKeyParses) {
    // The configured key: Base64 of the key file.
    auto file = decode_base64(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQyNTg3MTY3QjA3MURCMkQKUldRdDIzR3daM0ZZMGdPWGp4"
        "eElHSFEx"
        "RCtnaDhHWFcyMHFsa1JLQ2IxNFJ4Q2UyMElVUVlzVzEK");
    ASSERT_TRUE(file);
    std::string error;
    EXPECT_TRUE(parse_minisign_public_key(*file, error)) << error;
    // The decoder is strict: three characters are not a full group of four, and "=" may not stand
    // before another character. "YQ==" is the valid short form: Y is 24 and Q is 16, giving 24 * 4
    // + 1 = 97, the letter "a".
    EXPECT_FALSE(decode_base64("abc"));
    EXPECT_FALSE(decode_base64("ab=c"));
    EXPECT_EQ(decode_base64("YQ=="), "a");
}

}  // namespace
}  // namespace lb
