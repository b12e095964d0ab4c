#pragma once
#include <cstdint>
#include <limits>

namespace lb {

// Git's seconds as milliseconds, held at the ends of the signed 64-bit range instead of wrapping:
// a time far out of range still sorts where it belongs.
inline std::int64_t saturated_millis(std::int64_t seconds) {
    std::int64_t out;
    if (!__builtin_mul_overflow(seconds, std::int64_t{1000}, &out)) return out;
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace lb
