#include "src/git/branches/ref_text.h"

#include <limits>

namespace lb::refs {

namespace {

bool is_ws_cp(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point that starts at `i`; `len` is its byte length. Invalid bytes decode as
// U+FFFD of length 1, which is never white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    len = n;
    return c;
}

}  // namespace

bool find_ws(std::string_view s, std::size_t& pos, std::size_t& len) {
    for (std::size_t i = 0; i < s.size(); i += len) {
        if (is_ws_cp(decode_at(s, i, len))) {
            pos = i;
            return true;
        }
    }
    return false;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so that the minimum value fits.
    std::int64_t v = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (v < (kMin + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!neg) {
        if (v == kMin) return std::nullopt;
        v = -v;
    }
    return v;
}

std::uint32_t count_after(std::string_view text, std::string_view label) {
    auto p = text.find(label);
    if (p == std::string_view::npos) return 0;
    std::uint64_t v = 0;
    bool any = false;
    for (auto i = p + label.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return any ? static_cast<std::uint32_t>(v) : 0;
}

bool is_hex(std::string_view s) {
    for (char c : s) {
        bool h = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!h) return false;
    }
    return true;
}

}  // namespace lb::refs
