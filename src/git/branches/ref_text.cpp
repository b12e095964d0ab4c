/*
 * Strict readers of numbers and hex digits in text, which answer an empty value, 0 or false on bad
 * input.
 */
#include "src/git/branches/ref_text.h"

#include <limits>

namespace lb::refs {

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
        // Tested before the multiply, as signed overflow is undefined. With v at
        // -922337203685477580 the digit 8 still fits and gives the minimum, while 9 is refused.
        if (v < (kMin + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!neg) {
        // The minimum has no positive counterpart, so 9223372036854775808 is refused unless a
        // minus precedes it.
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
        // Tested after each digit, so the 64-bit v can't wrap however long the digits run.
        if (v > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return any ? static_cast<std::uint32_t>(v) : 0;
}

// Empty text passes, so a caller that needs a digit must rule it out first.
bool is_hex(std::string_view s) {
    for (char c : s) {
        bool h = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!h) return false;
    }
    return true;
}

}  // namespace lb::refs
