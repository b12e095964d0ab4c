#include "records/large_buffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace lb {

namespace {

// Only whole huge pages inside the storage: the hint never reaches a neighbour's memory.
void advise_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto first = (begin + kHuge - 1) & ~(kHuge - 1);
    const auto last = (begin + size) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve_large(std::string& s, std::size_t n) {
    if (n <= s.capacity()) return;
    if (n < kLargeBuffer) {
        s.reserve(n);
        return;
    }
    // The new storage gets the hint before the content is copied in, so that the copy already
    // touches huge pages.
    std::string grown;
    grown.reserve(n);
    advise_huge_pages(grown.data(), grown.capacity());
    grown.append(s);
    s.swap(grown);
    // The allocator keeps freed memory for the next call (set_allocator_bounds); the smaller
    // buffers a large one grew through are handed back instead, so that a large answer's peak is
    // the answer itself and not also the steps it grew by.
    std::string().swap(grown);
    ::malloc_trim(0);
}

void grow_streamed(std::string& s, std::size_t need, std::size_t bound) {
    const std::size_t doubled = std::max(need, 2 * s.capacity());
    if (doubled < kLargeBuffer) {
        s.reserve(doubled);
    } else {
        reserve_large(s, need <= bound ? bound : doubled);
    }
}

MappedBlock::MappedBlock(std::size_t capacity) : capacity_(capacity) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
}

MappedBlock::~MappedBlock() {
    release();
}

void MappedBlock::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

MappedBlock::MappedBlock(MappedBlock&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
}

MappedBlock& MappedBlock::append(std::string_view s) {
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
    return *this;
}

void set_allocator_bounds() {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
    ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace lb
