// Reading the reflog: the action and message of a subject, the time in a selector, and real
// output whose subjects hold the characters a line format would trip over.
#include <gtest/gtest.h>

#include <limits>

#include "src/git/history/history_commands.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

// Checks the reading of reflog output from its parts up to whole records. A subject is split into
// action and message, a selector such as "HEAD@{7}" becomes milliseconds, and the record parser is
// then run on a cut-off record and on the output of a real repository. In the split, a colon
// without a space after it does not count, later separators stay in the message, and a subject
// with no separator serves as both action and message.
TEST(ReflogParse, SubjectSplitsAtTheFirstColonAndSpace) {
    struct Case {
        std::string_view subject, action, message;
    };
    const Case cases[] = {
        {"checkout: moving from main to dev", "checkout", "moving from main to dev"},
        {"commit (amend): fix: typo", "commit (amend)", "fix: typo"},
        {"rebase", "rebase", "rebase"},
        {"reset: ", "reset", ""},
        {"", "", ""},
        {"a:b: c", "a:b", "c"},
    };
    for (const auto& c : cases) {
        ReflogEntry e;
        split_reflog_subject(c.subject, e);
        EXPECT_EQ(e.action, c.action) << c.subject;
        EXPECT_EQ(e.message, c.message) << c.subject;
    }
}

TEST(ReflogParse, SelectorTimesInMilliseconds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string_view selector;
        std::int64_t millis;
    };
    // Seconds are multiplied by 1000, with 0 for whatever does not parse. 9223372036854776 fits in
    // 64 bits, but a thousand times it is just above the maximum of 9223372036854775807, so the
    // result is held at the limit. The twenty-digit number does not fit even as seconds and gives
    // 0. Extra closing braces are tolerated, while a space inside or after the braces is not.
    const Case cases[] = {
        {"HEAD@{7}", 7'000},
        {"HEAD@{1700000000}", 1'700'000'000'000},
        {"HEAD@{-5}", -5'000},
        {"HEAD@{+5}", 5'000},
        {"HEAD@{5}}}", 5'000},
        {"HEAD@{}", 0},
        {"HEAD@{5} ", 0},
        {"HEAD@{x}", 0},
        {"HEAD@{ 5}", 0},
        {"HEAD", 0},
        {"", 0},
        {"HEAD@{99999999999999999999}", 0},
        {"HEAD@{9223372036854776}", kMax},
        {"HEAD@{-9223372036854776}", kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(reflog_selector_millis(c.selector), c.millis) << c.selector;
}

TEST(ReflogParse, RecordsWithMissingFieldsReadAsEmpty) {
    // The explicit length of 4 keeps the NUL byte in the string; built from the literal alone, it
    // would end before it.
    const auto entries = parse_reflog_records(std::string("abc\0", 4));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sha, "abc");
    EXPECT_EQ(entries[0].short_sha, "");
    EXPECT_EQ(entries[0].action, "");
    EXPECT_EQ(entries[0].message, "");
    EXPECT_EQ(entries[0].date, 0);
    EXPECT_TRUE(parse_reflog_records("").empty());
    EXPECT_TRUE(parse_reflog_records(" \n").empty());
}

TEST(ReflogParse, RealOutputKeepsEverySubjectWhole) {
    test::TempRepo repo;
    const auto first = repo.commit_file("a.txt", "a\n", "first");
    const auto second = repo.commit_file("a.txt", "b\n", "second");
    // Subjects holding the characters a line format would split at or cut.
    repo.git({"update-ref", "-m", "reset: moving to x ‡ y‡z: w", "HEAD", first});
    repo.git({"update-ref", "-m", "commit (amend): fix: typo", "HEAD", second});
    // The arguments come from reflog_args with the default count, so the parser meets the format
    // that the code itself asks Git for.
    auto out = test::runner_git(repo.path(), reflog_args(reflog_count(std::nullopt)).argv());
    ASSERT_TRUE(out.has_value());
    const auto entries = parse_reflog_records(out->out);
    // A second, independent reading of the times, one selector per line, to hold against the
    // parsed dates.
    const auto times = test::lines(repo.git({"reflog", "--date=unix", "--format=%gd"}));
    // Two commits and two ref updates make four entries, newest first.
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_EQ(times.size(), 4u);

    EXPECT_EQ(entries[0].sha, second);
    EXPECT_EQ(entries[0].short_sha, test::trim_nl(repo.git({"rev-parse", "--short", second})));
    EXPECT_EQ(entries[0].action, "commit (amend)");
    EXPECT_EQ(entries[0].message, "fix: typo");
    EXPECT_EQ(entries[1].sha, first);
    EXPECT_EQ(entries[1].action, "reset");
    EXPECT_EQ(entries[1].message, "moving to x ‡ y‡z: w");
    EXPECT_EQ(entries[2].action, "commit");
    EXPECT_EQ(entries[2].message, "second");
    EXPECT_EQ(entries[3].action, "commit (initial)");
    EXPECT_EQ(entries[3].message, "first");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].date, reflog_selector_millis(times[i])) << times[i];
        // Equality alone would also pass if both readings had failed to 0.
        EXPECT_GT(entries[i].date, 0);
    }
}

}  // namespace
}  // namespace lb
