#pragma once
// Helpers for the configuration tests: the interface's source files and independent digests.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

// The checkout's root, given by the build (a compiler cache may make __FILE__ relative).
inline std::filesystem::path source_root() {
    return LARCHBOW_SOURCE_DIR;
}
inline std::filesystem::path ui_dir() {
    return source_root() / "ui";
}

// Every file the build embeds: "/" + path under ui/, names starting with "." left out; sorted.
inline std::vector<std::string> ui_keys() {
    std::vector<std::string> keys;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ui_dir())) {
        const auto rel = std::filesystem::relative(e.path(), ui_dir());
        bool hidden = false;
        for (const auto& part : rel) hidden = hidden || part.string().starts_with(".");
        if (!hidden && e.is_regular_file()) keys.push_back("/" + rel.generic_string());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// "'sha256-...'" with the digest computed by the sha256sum program, not by the code under test.
inline std::string independent_hash_source(const std::string& bytes) {
    const auto r = run(std::filesystem::temp_directory_path(), {"sha256sum", "-b", "-"}, bytes);
    const std::string hex = r.out.substr(0, 64);
    std::string digest;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < digest.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(digest[i]) << 16;
        if (i + 1 < digest.size()) n |= static_cast<unsigned char>(digest[i + 1]) << 8;
        if (i + 2 < digest.size()) n |= static_cast<unsigned char>(digest[i + 2]);
        b64 += alphabet[(n >> 18) & 63];
        b64 += alphabet[(n >> 12) & 63];
        b64 += i + 1 < digest.size() ? alphabet[(n >> 6) & 63] : '=';
        b64 += i + 2 < digest.size() ? alphabet[n & 63] : '=';
    }
    return "'sha256-" + b64 + "'";
}

}  // namespace lb::test
