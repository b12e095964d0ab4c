#pragma once
// Finding, eight bytes at a time, where JSON string text needs a look of its own, for the reader
// and the writer of large texts alike.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lb {

// The length of the run at the start of `p` (a multiple of eight, at most `n`) in which no byte is
// a quote, a backslash, a control character or part of a multi-byte sequence.
inline std::size_t plain_json_run(const char* p, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t backslash = w ^ (kOnes * '\\');
        // A byte is zero in `quote` or `backslash`, below 0x20, or has its high bit set.
        const std::uint64_t flags = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                    ((w - kOnes * 0x20) & ~w) | w;
        if (flags & kHighs) break;
    }
    return i;
}

}  // namespace lb
