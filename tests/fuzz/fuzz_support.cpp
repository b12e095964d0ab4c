#include "tests/fuzz/fuzz_support.h"

#include <nlohmann/json.hpp>

namespace lb::fuzz {

void check_json(std::string_view json, const char* what) {
    if (!nlohmann::json::accept(json)) fail(what, json);
}

std::vector<std::string_view> pieces(std::string_view data) {
    std::vector<std::string_view> out;
    std::uint64_t x = 0x9e3779b97f4a7c15ull ^ data.size();
    for (unsigned char c : data.substr(0, 16)) x = (x ^ c) * 0x100000001b3ull;
    while (!data.empty()) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Mostly short pieces, now and then a long one, and sometimes an empty one.
        std::size_t n = (x & 3) == 0 ? (x >> 8) % 4096 : (x >> 8) % 17;
        n = std::min(n, data.size());
        out.push_back(data.substr(0, n));
        data.remove_prefix(n);
    }
    return out;
}

}  // namespace lb::fuzz
