// The argument rules of the history commands as pure functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/git/history/log_args.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using Args = std::vector<std::string>;

// Pins the exact arguments that the log builders produce, the rule for reference filters, the
// limits on counts and the messages that mean an empty repository. The query cases pass through
// tail_after_base, which checks the shared leading arguments and hands back the rest for
// comparison. This helper turns literals into the checked names a builder takes; it dereferences
// each result directly, so give it only names that require_arg accepts.
std::vector<CheckedName> names(std::initializer_list<const char*> refs) {
    std::vector<CheckedName> out;
    for (const char* r : refs) out.push_back(*require_arg(r, "ref"));
    return out;
}

// Everything after the shared log arguments of build_log_args(max, skip, false).
Args tail_after_base(const GitArgs& built, std::uint32_t max, std::uint32_t skip) {
    // Pass the same max and skip as were given to the builder: the base is rebuilt from them and
    // compared element by element.
    const auto args = built.argv();
    auto base = build_log_args(max, skip, false).argv();
    EXPECT_TRUE(std::equal(base.begin(), base.end(), args.begin())) << "base arguments first";
    return Args(args.begin() + static_cast<std::ptrdiff_t>(base.size()), args.end());
}

// The filter is looser than Git's own rules for reference names: "~", "^", a backslash and a
// control character pass, and so does a bare "refs/". It refuses white space, Unicode's included,
// and what Git would read as a range, a pattern or an option.
TEST(LogRefFilter, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"refs/heads/main", true},
        {"refs/", true},
        {"refs/heads/fünf", true},
        {"refs/heads/a~1^2\\x", true},
        {"refs/heads/a\x01", true},  // control characters are not refused
        {"refs", false},
        {"heads/main", false},
        {"--all", false},
        {"refs/heads/a b", false},
        {"refs/heads/a\tb", false},
        {"refs/heads/a\u3000b", false},
        {"refs/heads/a..b", false},
        {"refs/heads/*", false},
        {"refs/heads/a:b", false},
        {"refs/heads/a?", false},
        {"refs/heads/[ab]", false},
        {"", false},
    };
    for (const auto& [ref, ok] : cases) EXPECT_EQ(is_log_ref_filter(ref), ok) << ref;
}

TEST(LogQueryArgs, SoloRefsWinOverEverything) {
    // Neither --all nor an --exclude appears, although all references and a hidden one were asked
    // for.
    auto args = build_log_query_args(10, 20, true, {"refs/heads/hidden"},
                                     names({"refs/heads/a", "refs/remotes/o/b"}));
    EXPECT_EQ(tail_after_base(args, 10, 20), (Args{"--decorate=full", "refs/heads/a", "refs/remotes/o/b"}));
}

TEST(LogQueryArgs, AllRefsExcludeStashAndHiddenBeforeAll) {
    auto args = build_log_query_args(50, 0, true, {"refs/heads/x", "refs/remotes/o/y"}, {});
    // In Git an --exclude acts only on the next --all, so one placed after it would hide nothing.
    EXPECT_EQ(
        tail_after_base(args, 50, 0),
        (Args{"--decorate=full", "--exclude=refs/larchbow/*", "--exclude=refs/worktree/larchbow/*",
              "--exclude=refs/stash", "--exclude=refs/heads/x", "--exclude=refs/remotes/o/y", "--all"}));
}

TEST(LogQueryArgs, HeadOnlyIgnoresHiddenRefs) {
    auto args = build_log_query_args(5, 7, false, {"refs/heads/x"}, {});
    EXPECT_EQ(tail_after_base(args, 5, 7), (Args{"--decorate=full"}));
}

TEST(LogPageArgs, NoWalkWithoutCountOrSkip) {
    // With --no-walk Git shows just the commits named, so a count or a skip could only lose some
    // of them.
    auto args = build_log_page_args({*ObjectId::from_git("aaaa"), *ObjectId::from_git("bbbb")}).argv();
    EXPECT_EQ(args, (Args{"log", "-z", "--format=" + log_format(), "--decorate-refs=HEAD",
                          "--decorate-refs=refs/heads", "--decorate-refs=refs/tags",
                          "--decorate-refs=refs/remotes", "--decorate-refs=refs/stash",
                          "--decorate-refs=refs/replace", "--no-walk", "aaaa", "bbbb"}));
    for (const auto& a : args) {
        EXPECT_FALSE(a.starts_with("--max-count=")) << a;
        EXPECT_FALSE(a.starts_with("--skip=")) << a;
    }
}

TEST(LogFileArgs, AllRefsFollowAndLiteralPathAfterSeparator) {
    test::TempDir dir;
    // The folder is empty, so a path passes validation without the file being there.
    auto args = build_log_file_args(100, *validate_repo_path(dir.path(), "dir/-x y.txt")).argv();
    auto all = build_log_args(100, 0, true).argv();
    ASSERT_EQ(args.size(), all.size() + 3);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), args.begin()));
    EXPECT_EQ(Args(args.end() - 3, args.end()), (Args{"--follow", "--", "dir/-x y.txt"}));
}

TEST(LogCounts, DefaultsAndBounds) {
    EXPECT_EQ(settle_log_count(std::nullopt, kLogDefaultCount), 50u);
    EXPECT_EQ(settle_log_count(std::nullopt, kLogFileDefaultCount), 100u);
    // A given count is held between 1 and 50000: 0 becomes 1 and 4000000 becomes 50000.
    EXPECT_EQ(settle_log_count(0, 50), 1u);
    EXPECT_EQ(settle_log_count(50'000, 50), 50'000u);
    EXPECT_EQ(settle_log_count(4'000'000, 50), 50'000u);
    EXPECT_EQ(settle_log_count(4'294'967'295u, 100), 50'000u);
}

TEST(EmptyRepoError, RecognisesGitsWordings) {
    EXPECT_TRUE(is_empty_repo_error("fatal: your current branch 'main' does not have any commits yet\n"));
    EXPECT_TRUE(is_empty_repo_error("fatal: Bad default revision 'HEAD'"));
    EXPECT_TRUE(is_empty_repo_error("fatal: ambiguous argument 'HEAD': unknown revision"));
    // Only HEAD counts. A named reference that doesn't exist must stay an error and not turn into
    // an empty history.
    EXPECT_FALSE(is_empty_repo_error("fatal: ambiguous argument 'refs/heads/x': unknown revision"));
    EXPECT_FALSE(is_empty_repo_error(""));
}

}  // namespace
}  // namespace lb
