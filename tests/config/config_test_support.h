#pragma once
// Helpers for the configuration tests: the interface's source files and independent digests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_repo.h"

namespace lb::test {

inline std::filesystem::path source_root() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}
inline std::filesystem::path ui_dir() {
    return source_root() / "ui";
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// "'sha256-...'" computed by the openssl program, not by the code under test.
inline std::string openssl_hash_source(const std::string& bytes) {
    auto digest =
        run(std::filesystem::temp_directory_path(), {"openssl", "dgst", "-sha256", "-binary"}, bytes);
    auto b64 = run(std::filesystem::temp_directory_path(), {"openssl", "base64", "-A"}, digest.out);
    return "'sha256-" + b64.out + "'";
}

}  // namespace lb::test
