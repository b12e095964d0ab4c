#pragma once
// Large text buffers (Git output, big answers). Touching fresh memory costs one page fault per
// 4 KB page, which on some machines (virtual ones above all) is the largest single cost of a
// 50 MB answer; a large buffer asks for huge pages instead, one fault per 2 MB. The request is a
// hint: where the system has no huge pages for it, nothing changes.
#include <cstddef>
#include <string>
#include <string_view>

namespace lb {

// From this capacity on a buffer asks for huge pages.
inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

// s.reserve(n), asking for huge pages for the new storage when it is large. Content is kept.
void reserve_large(std::string& s, std::size_t n);

// Room for `more` bytes after the content of `s`, an answer that is written as Git's output is read
// and whose final size is not known, though it is seldom above `bound`. Grown by copying, such a
// buffer would hold its old and its new storage at once, up to twice the answer; so once it is
// large it is given the storage of `bound` in one step instead. Pages of it that are never
// written are never touched, so the unused part costs address space, not memory. Past `bound` it
// grows by doubling.
inline void reserve_streamed(std::string& s, std::size_t more, std::size_t bound);

// The usual `bound` of an answer made from one Git output: twice the 50 MiB cap on an output, which
// the answers of the largest status, diff and blame under the cap stay within.
inline constexpr std::size_t kStreamedAnswerBound = std::size_t{100} << 20;

// How the allocator keeps memory, set once at program start, before any thread.
//
// Every allocation of kLargeBuffer bytes or more is a mapping of its own, given back to the system
// when it is freed. Left to itself the allocator raises that bound after each large free and from
// then on keeps large buffers in per-thread pools that it never gives back: after a few 50 MB
// answers made on different worker threads the process would hold hundreds of megabytes it no
// longer uses.
//
// The smaller buffers of a call (an answer of a few megabytes, Git's output read for it) are kept
// for the next call instead. By default the allocator gives back whatever lies free at the top of
// its pool past 128 KB, after every call, and the next call touches that memory afresh: a page fault
// per 4 KB, which on some machines costs more than the work. The pool now keeps up to
// kKeptFreeMemory, and there is one pool for all threads, so that whichever worker runs the next
// call finds the memory a previous one freed, and what is kept stays bounded. One pool also lets
// reserve_large hand back the steps a large answer grew through: the allocator gives back the free
// top of a thread's own pool only past the kept bound, so there they stayed and counted in the peak.
inline constexpr std::size_t kKeptFreeMemory = std::size_t{32} << 20;
void set_allocator_bounds();

// A block of memory in a mapping of its own, given back to the system the moment it is freed
// (the allocator keeps freed blocks below kLargeBuffer for reuse, and the process keeps their
// memory). For data that is let go piece by piece while an answer that replaces it is written.
class MappedBlock {
  public:
    explicit MappedBlock(std::size_t capacity);
    ~MappedBlock();
    MappedBlock(MappedBlock&& o) noexcept;
    MappedBlock& operator=(MappedBlock&&) = delete;
    MappedBlock(const MappedBlock&) = delete;

    std::size_t room() const { return capacity_ - size_; }
    // Within room().
    MappedBlock& append(std::string_view s);
    MappedBlock& push_back(char c) { return append(std::string_view(&c, 1)); }
    std::string_view view() const { return {data_, size_}; }
    // Gives the memory back now; the block is empty and has no room afterwards.
    void release();

  private:
    char* data_;
    std::size_t size_ = 0;
    std::size_t capacity_;
};

void grow_streamed(std::string& s, std::size_t need, std::size_t bound);

inline void reserve_streamed(std::string& s, std::size_t more, std::size_t bound) {
    if (s.capacity() - s.size() < more) grow_streamed(s, s.size() + more, bound);
}

}  // namespace lb
