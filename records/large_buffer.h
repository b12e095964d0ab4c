#pragma once
// Large text buffers (Git output, big answers). Touching fresh memory costs one page fault per
// 4 KB page, which on some machines (virtual ones above all) is the largest single cost of a
// 50 MB answer; a large buffer asks for huge pages instead, one fault per 2 MB. The request is a
// hint: where the system has no huge pages for it, nothing changes.
#include <cstddef>
#include <string>

namespace lb {

// From this capacity on a buffer asks for huge pages.
inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

// s.reserve(n), asking for huge pages for the new storage when it is large. Content is kept.
void reserve_large(std::string& s, std::size_t n);

}  // namespace lb
