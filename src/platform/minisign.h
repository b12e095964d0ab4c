#pragma once
// Minisign signatures, as releases of the program are signed: an Ed25519 key with an 8-byte key id,
// signatures over the file (legacy "Ed") or over its BLAKE2b-512 digest ("ED"), and a global
// signature that covers the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lb {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// A public key file's text ("untrusted comment: ...\n" then the key line), or the key line alone.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string& error);
// A signature file's text (four lines).
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text, std::string& error);

// Checks `data` against the signature file's text under the key; the reason when it does not hold.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                           std::span<const std::uint8_t> data);

}  // namespace lb
