#include "src/platform/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "src/base/base64.h"

namespace lb {

namespace {

// The lines of a key or signature file, "\r\n" endings taken as "\n", trailing empty lines dropped
// (a file saved with an extra line break still reads).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        i = j + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// Ed25519 has no separate digest step: the one-shot DigestVerify over the whole message is the only
// form the library offers for it (no digest is named, and no update calls are allowed).
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string& error) {
    const auto lines = lines_of(text);
    if (lines.empty() || lines.size() > 2 ||
        (lines.size() == 2 && !lines[0].starts_with("untrusted comment:"))) {
        error = "invalid public key: expected a comment line and a key line";
        return std::nullopt;
    }
    // The key line decodes to 42 bytes: the algorithm "Ed", the 8-byte key id, the 32-byte key.
    auto raw = decode_base64(lines.back());
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
        error = "invalid public key: the key line is not an Ed25519 minisign key";
        return std::nullopt;
    }
    MinisignPublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text, std::string& error) {
    const auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
        error =
            "invalid signature: expected four lines (comment, signature, trusted comment, global signature)";
        return std::nullopt;
    }
    // The signature line decodes to 74 bytes: the algorithm ("Ed" over the file, "ED" over its
    // BLAKE2b-512 digest), the 8-byte id of the key that signed, the 64-byte signature. The last
    // line is the global signature alone, 64 bytes.
    auto sig = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != 64) {
        error = "invalid signature: bad encoding";
        return std::nullopt;
    }
    MinisignSignature s;
    if (sig->compare(0, 2, "ED") == 0) {
        s.prehashed = true;
    } else if (sig->compare(0, 2, "Ed") != 0) {
        error = "invalid signature: unknown algorithm";
        return std::nullopt;
    }
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                           std::span<const std::uint8_t> data) {
    std::string error;
    auto sig = parse_minisign_signature(signature_text, error);
    if (!sig) return error;
    if (sig->key_id != key.key_id) return std::string("the signature was made with another key");
    bool ok = false;
    if (sig->prehashed) {
        auto digest = blake2b512(data);
        ok = digest && ed25519_verify(key.key, sig->signature, *digest);
    } else {
        ok = ed25519_verify(key.key, sig->signature, data);
    }
    if (!ok) return std::string("the signature does not match the file");
    // The global signature is over the file's signature followed by the trusted comment's text, so
    // that the comment (which names the version) cannot be swapped under a valid file signature.
    std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (!ed25519_verify(key.key, sig->global_signature, global))
        return std::string("the signature's trusted comment was altered");
    return std::nullopt;
}

}  // namespace lb
