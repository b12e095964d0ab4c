// The growth of an answer buffer that is written as Git's output is read.
#include <gtest/gtest.h>

#include <string>

#include "records/large_buffer.h"

namespace lb {
namespace {

// Small answers grow as any text does; once large, the buffer takes its bound in one step and is
// never copied again below it, whatever the content; past the bound it keeps growing.
TEST(ReserveStreamed, LargeAnswersAreGivenTheirBoundOnce) {
    constexpr std::size_t kBound = std::size_t{24} << 20;
    std::string s;
    reserve_streamed(s, 100, kBound);
    EXPECT_GE(s.capacity(), 100u);
    EXPECT_LT(s.capacity(), kLargeBuffer);

    std::size_t grown = 0;
    const char* storage = nullptr;
    const std::string piece(64 << 10, 'x');
    while (s.size() + piece.size() <= kBound) {
        reserve_streamed(s, piece.size(), kBound);
        if (s.data() != storage) {
            storage = s.data();
            ++grown;
        }
        if (s.size() >= kLargeBuffer) {
            EXPECT_EQ(s.capacity(), kBound);
        }
        s += piece;
    }
    EXPECT_LE(grown, 10u) << "copied as it grew instead of once at its bound";
    EXPECT_EQ(s.find_first_not_of('x'), std::string::npos);

    const std::size_t size = s.size();
    reserve_streamed(s, kBound, kBound);
    EXPECT_GE(s.capacity(), size + kBound);
    EXPECT_EQ(s.size(), size);
    EXPECT_EQ(s.find_first_not_of('x'), std::string::npos);
}

}  // namespace
}  // namespace lb
