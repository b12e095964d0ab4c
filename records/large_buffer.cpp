#include "records/large_buffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace lb {

void reserve_large(std::string& s, std::size_t n) {
    if (n <= s.capacity()) return;
    s.reserve(n);
    if (s.capacity() < kLargeBuffer) return;
    // Only whole huge pages inside the storage: the hint never reaches a neighbour's memory.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(s.data());
    const auto first = (begin + kHuge - 1) & ~(kHuge - 1);
    const auto last = (begin + s.capacity()) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void return_large_buffers_to_the_system() {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
}

}  // namespace lb
