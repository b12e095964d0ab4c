// The argument lists of the history tools, as exact lists, and the bisect answer's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/git/history/history_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"

namespace lb {
namespace {

using Argv = std::vector<std::string>;

// The options each search begins with, in their exact order. The two --exclude patterns have to
// stand before --all, because Git applies them to the next --all it meets; placed after it they
// would hide nothing.
Argv log_prefix(std::string count) {
    return {"log",
            "-z",
            "--format=" + log_format(),
            "--max-count=" + count,
            "--skip=0",
            "--decorate-refs=HEAD",
            "--decorate-refs=refs/heads",
            "--decorate-refs=refs/tags",
            "--decorate-refs=refs/remotes",
            "--decorate-refs=refs/stash",
            "--decorate-refs=refs/replace",
            "--exclude=refs/larchbow/*",
            "--exclude=refs/worktree/larchbow/*",
            "--all"};
}

// Takes the first list by value, so it can be extended and returned without touching the caller's.
Argv concat(Argv a, const Argv& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Makes the checked name the argument builders take. Callers pass texts that require_arg accepts,
// such as "main" or "v 1", since the result is dereferenced here.
CheckedName name(std::string_view v) {
    auto n = require_arg(v, "Ref");
    EXPECT_TRUE(n.has_value());
    return *n;
}

TEST(SearchArgs, CountsAreClampedToOneToFiveHundred) {
    struct Case {
        std::optional<std::uint32_t> given;
        std::uint32_t count;
    };
    // No count means 50, and 0 is raised to 1 rather than read as "none" or "no limit". The
    // largest 32-bit value shows that big counts are cut to 500 and don't wrap round.
    const Case cases[] = {{std::nullopt, 50}, {0, 1}, {1, 1}, {500, 500}, {501, 500}, {UINT32_MAX, 500}};
    for (const auto& c : cases) EXPECT_EQ(search_count(c.given), c.count) << c.given.value_or(-1);
}

TEST(SearchArgs, TypesAreTheFourExactNamesAndEverythingElseSearchesMessages) {
    EXPECT_EQ(search_type_of(std::nullopt), SearchType::Message);
    EXPECT_EQ(search_type_of("message"), SearchType::Message);
    EXPECT_EQ(search_type_of("author"), SearchType::Author);
    EXPECT_EQ(search_type_of("file"), SearchType::File);
    EXPECT_EQ(search_type_of("sha"), SearchType::Sha);
    // Names are compared with their letter case, and an unknown one falls back to messages instead
    // of failing.
    EXPECT_EQ(search_type_of("Author"), SearchType::Message);
    EXPECT_EQ(search_type_of("commits"), SearchType::Message);
    EXPECT_EQ(search_type_of(""), SearchType::Message);
}

TEST(SearchArgs, BlankBoundsAreDroppedAndOthersKeptAsSent) {
    EXPECT_EQ(search_date_bound(std::nullopt), std::nullopt);
    EXPECT_EQ(search_date_bound(""), std::nullopt);
    EXPECT_EQ(search_date_bound("  \t"), std::nullopt);
    // Blanks decide only whether a bound is dropped; a bound with text in it keeps its own blanks.
    EXPECT_EQ(search_date_bound(" 2024-01-01 "), " 2024-01-01 ");
    EXPECT_EQ(search_date_bound("2 weeks ago"), "2 weeks ago");
}

TEST(SearchArgs, EachTypeAddsItsFilterAfterTheBounds) {
    SearchPlan plan;
    plan.count = 50;
    plan.text = "-x fix";
    plan.type = SearchType::Message;
    // The text is joined to --grep= in one argument, so its leading "-" can't be read as an
    // option. Messages are searched with -i, authors are not. Naming the pattern type overrides a
    // grep.patternType setting.
    EXPECT_EQ(search_args(plan).argv(), concat(log_prefix("50"), {"--grep=-x fix", "-i", "--basic-regexp"}));

    plan.type = SearchType::Author;
    plan.after = " 2024-01-01 ";
    plan.before = "yesterday";
    EXPECT_EQ(search_args(plan).argv(),
              concat(log_prefix("50"), {"--since= 2024-01-01 ", "--until=yesterday", "--author=-x fix",
                                        "--no-mailmap", "--basic-regexp"}));

    // The same plan is used throughout, so the bounds must be cleared before the next type is
    // checked.
    plan.after.reset();
    plan.before.reset();
    plan.type = SearchType::Sha;
    plan.count = 500;
    // For a hash search the plan's text, still "-x fix" here, adds no argument: Git is asked for
    // the plain list.
    EXPECT_EQ(search_args(plan).argv(), log_prefix("500"));

    plan.type = SearchType::File;
    plan.count = 1;
    plan.text = "src/*.c";
    // A path search takes its filter from pathspec, not from text. It goes after "--", where Git
    // reads it as a path and not a revision, and --no-follow keeps a log.follow setting from
    // widening the answer across renames.
    plan.pathspec = name("src/*.c");
    EXPECT_EQ(search_args(plan).argv(), concat(log_prefix("1"), {"--no-follow", "--", "src/*.c"}));
}

TEST(BlameArgs, RevisionGoesBeforeThePath) {
    const auto path = validate_repo_path("/tmp", "dir/a file.txt");
    ASSERT_TRUE(path.has_value());
    // The blank in the path needs no quoting, because each list element is one argument.
    EXPECT_EQ(blame_args(*path, std::nullopt).argv(),
              (Argv{"blame", "--porcelain", "--no-textconv", "--ignore-revs-file=", "--", "dir/a file.txt"}));
    EXPECT_EQ(blame_args(*path, name("main")).argv(),
              (Argv{"blame", "--porcelain", "--no-textconv", "--ignore-revs-file=", "main", "--",
                    "dir/a file.txt"}));
}

TEST(ReflogArgs, CountsAreClampedToOneToTwoThousand) {
    struct Case {
        std::optional<std::uint32_t> given;
        std::string count;
    };
    // The default is 100, and the bounds are 1 and 2000: 2001 becomes 2000.
    const Case cases[] = {
        {std::nullopt, "100"}, {0, "1"}, {2000, "2000"}, {2001, "2000"}, {UINT32_MAX, "2000"}};
    for (const auto& c : cases) {
        // The fields are separated by NUL bytes, so no text in a reflog message can be mistaken
        // for a separator. With --date=unix the last field holds the entry's time in seconds.
        EXPECT_EQ(reflog_args(reflog_count(c.given)).argv(),
                  (Argv{"reflog", "-z", "--date=unix", "--format=%H%x00%h%x00%gs%x00%gd",
                        "--max-count=" + c.count}));
    }
}

TEST(BisectArgs, StartTakesBadThenGoodWithHeadStandingInForBad) {
    // The closing "--" stands in each form, so Git can't take a mistyped revision for a path.
    EXPECT_EQ(bisect_start_args(std::nullopt, std::nullopt).argv(), (Argv{"bisect", "start", "--"}));
    EXPECT_EQ(bisect_start_args(name("tip"), std::nullopt).argv(), (Argv{"bisect", "start", "tip", "--"}));
    // Git reads the first revision as the bad one. With only a good one given, HEAD must fill that
    // place, or "stable" would be marked bad.
    EXPECT_EQ(bisect_start_args(std::nullopt, name("stable")).argv(),
              (Argv{"bisect", "start", "HEAD", "stable", "--"}));
    EXPECT_EQ(bisect_start_args(name("release-2"), name("v 1")).argv(),
              (Argv{"bisect", "start", "release-2", "v 1", "--"}));
}

TEST(BisectArgs, MarksNameTheRevisionOnlyWhenGiven) {
    // Without a revision Git marks the commit that is checked out.
    EXPECT_EQ(bisect_mark_args(BisectMark::Good, std::nullopt).argv(), (Argv{"bisect", "good"}));
    EXPECT_EQ(bisect_mark_args(BisectMark::Bad, std::nullopt).argv(), (Argv{"bisect", "bad"}));
    EXPECT_EQ(bisect_mark_args(BisectMark::Good, name("v1")).argv(), (Argv{"bisect", "good", "v1"}));
    EXPECT_EQ(bisect_mark_args(BisectMark::Bad, name("HEAD~2")).argv(), (Argv{"bisect", "bad", "HEAD~2"}));
}

TEST(BisectOutput, StreamsAreTrimmedAndJoinedWhenBothHaveText) {
    struct Case {
        std::string_view out, err, combined;
    };
    // A line feed is put between the streams only when both have text after trimming, so " \n" and
    // "\t" give an empty answer. Line feeds inside a stream stay as they are.
    const Case cases[] = {
        {"word\n", "", "word"},
        {"", "  word ", "word"},
        {"first\n", "second\n", "first\nsecond"},
        {"", "", ""},
        {" \n", "\t", ""},
        {"Bisecting: 3 revisions left\n[abc] c4\n", "", "Bisecting: 3 revisions left\n[abc] c4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(combine_git_output(c.out, c.err), c.combined) << c.out << "|" << c.err;
}

}  // namespace
}  // namespace lb
