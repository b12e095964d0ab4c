// Standard output handed over piece by piece instead of being kept.
#include <gtest/gtest.h>

#include "src/git/process/spawn.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

// A blob of `n` bytes with every byte value, and its id.
std::string blob(const test::TempRepo& repo, std::size_t n, std::string& content) {
    // Byte i + 256 differs from byte i by 36 or 37 because of the i / 7 term, so neighbouring
    // stretches of 256 bytes cannot change places unnoticed.
    content.resize(n);
    for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    auto id = repo.git({"hash-object", "-w", "--stdin"}, content);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

TEST(StreamedStdout, PiecesInOrderMakeTheExactBytesAndNothingIsKept) {
    test::TempRepo repo;
    std::string content;
    const auto id = blob(repo, 3'000'001, content);
    std::string got;
    std::size_t pieces = 0;
    GitRunOptions o = default_git_options();
    o.on_stdout = [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        got.append(piece);
        ++pieces;
    };
    auto r = spawn_git(repo.path(), {"cat-file", "blob", id}, o);
    ASSERT_TRUE(r) << r.error().message;
    // With a callback set, the result's own buffer stays empty; the bytes exist just in what the
    // callback gathered.
    EXPECT_TRUE(r->out.empty());
    EXPECT_EQ(got.size(), content.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 3 MB twice.
    EXPECT_TRUE(got == content);
    EXPECT_GT(pieces, 1u);
}

TEST(StreamedStdout, OutputCapCountsEveryByteHandedOn) {
    test::TempRepo repo;
    std::string content;
    const auto id = blob(repo, 600'000, content);
    // The cap is inclusive: 600,000 bytes pass under a cap of 600,000, and a cap of 599,999 fails
    // the run over a single byte.
    for (const auto& [cap, ok] :
         {std::pair{std::size_t{600'000}, true}, std::pair{std::size_t{599'999}, false}}) {
        std::size_t seen = 0;
        GitRunOptions o = default_git_options();
        o.max_output = cap;
        o.on_stdout = [&](std::string_view piece) { seen += piece.size(); };
        auto r = spawn_git(repo.path(), {"cat-file", "blob", id}, o);
        ASSERT_EQ(static_cast<bool>(r), ok) << cap;
        // This holds for the failing run too, so a piece has to be counted before it is handed on,
        // not after.
        EXPECT_LE(seen, cap);
        if (ok) {
            EXPECT_EQ(seen, content.size());
        } else {
            EXPECT_EQ(r.error().message, "git stdout exceeded max output size");
        }
    }
}

TEST(KeptStdout, LargeOutputIsExact) {
    test::TempRepo repo;
    std::string content;
    const auto id = blob(repo, 9'000'003, content);
    // 9,000,003 bytes stay under the default cap of 52,428,800, and without a callback they are
    // all kept in r->out.
    auto r = spawn_git(repo.path(), {"cat-file", "blob", id}, default_git_options());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out.size(), content.size());
    EXPECT_TRUE(r->out == content);
}

}  // namespace
}  // namespace lb
