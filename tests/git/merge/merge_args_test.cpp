// The merge area's argument lists as exact lists, its readers over Git's real output, and its
// answers as exact text.
#include <gtest/gtest.h>

#include "records/answers_merge.h"
#include "src/git/merge/conflict_ops.h"
#include "src/git/merge/merge_commands.h"
#include "src/git/process/guard.h"
#include "src/git/state/conflict_state.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;
using Argv = std::vector<std::string>;

// The text passed in must be one that require_arg accepts, because the value is moved out straight
// after the check. A helper that returns a value can't use ASSERT_TRUE, so EXPECT_TRUE records the
// failure with the offending text.
CheckedName name(std::string_view s) {
    auto n = require_arg(s, "value");
    EXPECT_TRUE(n) << s;
    return std::move(*n);
}

TEST(MergeArgs, MergeResetPickAndRevertListsAreExact) {
    const auto side = name("side");
    EXPECT_EQ(merge_args(side, false, false).argv(), (Argv{"merge", "--", "side"}));
    EXPECT_EQ(merge_args(side, true, false).argv(), (Argv{"merge", "--no-ff", "--", "side"}));
    EXPECT_EQ(merge_args(side, false, true).argv(), (Argv{"merge", "--squash", "--", "side"}));
    // With both flags set only "--squash" is passed, since Git won't take "--squash" together with
    // "--no-ff".
    EXPECT_EQ(merge_args(side, true, true).argv(), (Argv{"merge", "--squash", "--", "side"}));

    // The target is closed by "--": a revision, never a path.
    const auto target = name("HEAD~1");
    EXPECT_EQ(reset_args(ResetMode::soft, target).argv(), (Argv{"reset", "--soft", "HEAD~1", "--"}));
    EXPECT_EQ(reset_args(ResetMode::mixed, target).argv(), (Argv{"reset", "--mixed", "HEAD~1", "--"}));
    EXPECT_EQ(reset_args(ResetMode::hard, target).argv(), (Argv{"reset", "--hard", "HEAD~1", "--"}));

    EXPECT_EQ(cherry_pick_args(name("abc123")).argv(), (Argv{"cherry-pick", "abc123"}));
    EXPECT_EQ(revert_args(name("abc123")).argv(), (Argv{"revert", "--no-edit", "abc123"}));
}

TEST(MergeArgs, TakingASideSendsThePathOnStandardInput) {
    TempRepo repo;
    auto path = validate_repo_path(repo.path(), "a*\nb.txt");
    ASSERT_TRUE(path);
    // The "-" reads the list from standard input, and a NUL ends each entry, so no character of a
    // name needs quoting. Nothing follows the closing "--", as Git refuses paths on the command
    // line beside such a list.
    const Argv from_file = {"--pathspec-from-file=-", "--pathspec-file-nul", "--"};
    auto ours = checkout_side_args(ConflictSide::ours, *path);
    EXPECT_EQ(ours.argv(), (Argv{"checkout", "--ours", from_file[0], from_file[1], from_file[2]}));
    // The length is spelled out because a string built from the literal alone would stop at the
    // NUL: eight bytes of name and the NUL that ends the entry make nine.
    EXPECT_EQ(ours.pathspec_input(), std::string("a*\nb.txt\0", 9));
    EXPECT_EQ(checkout_side_args(ConflictSide::theirs, *path).argv()[1], "--theirs");
    auto add = stage_side_args(*path);
    EXPECT_EQ(add.argv(), (Argv{"add", "-f", from_file[0], from_file[1], from_file[2]}));
    EXPECT_EQ(add.pathspec_input(), std::string("a*\nb.txt\0", 9));
}

TEST(MergeArgs, AbortAndContinuePerOperation) {
    struct Case {
        ConflictOperation op;
        std::string_view backup;
        Argv abort;
        Argv cont;
    };
    // The stash row is the odd one: Git has no abort for a stopped stash application, so "reset
    // --merge" does that work, and with no sequence to go on with its continue list is empty. The
    // backup names use hyphens, unlike the "cherry_pick" of the answers.
    const Case cases[] = {
        {ConflictOperation::merge, "merge-abort", {"merge", "--abort"}, {"merge", "--continue"}},
        {ConflictOperation::rebase, "rebase-abort", {"rebase", "--abort"}, {"rebase", "--continue"}},
        {ConflictOperation::cherry_pick,
         "cherry-pick-abort",
         {"cherry-pick", "--abort"},
         {"cherry-pick", "--continue"}},
        {ConflictOperation::revert, "revert-abort", {"revert", "--abort"}, {"revert", "--continue"}},
        {ConflictOperation::stash, "conflict-abort", {"reset", "--merge"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(abort_backup_name(c.op), c.backup);
        EXPECT_EQ(abort_args(c.op).argv(), c.abort);
        EXPECT_EQ(continue_args(c.op).argv(), c.cont);
    }
    EXPECT_EQ(unmerged_entries_args().argv(), (Argv{"ls-files", "-u", "-z"}));
}

TEST(UnmergedEntries, EveryPathOnceInIndexOrderByteForByte) {
    // Git's own output for names that its line listing would quote or that trimming would change.
    TempRepo repo;
    const std::vector<std::string> files = {"ä b.txt", " lead and trail ", "line\nbreak", "star*",
                                            "tab\tname"};
    diverge(repo, files);
    repo.git_result({"merge", "side"});
    auto out = test::runner_git(repo.path(), {"ls-files", "-u", "-z"});
    ASSERT_TRUE(out) << out.error().message;
    auto sorted = files;
    // std::string compares bytes as unsigned, as Git's index does, so "ä b.txt", which starts with
    // byte 0xC3, goes last and the name with a leading blank goes first.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(parse_unmerged_entries(out->out), sorted);

    // One record per stage; a record without a path is passed over.
    const std::string text = test::nul_line(
        {"100644 aaaa 1\tx", "100644 bbbb 2\tx", "100644 cccc 3\tx", "garbage", "100644 dddd 2\ty"});
    // The three records for x fold into one, y counts though it has stage 2 alone, and "garbage"
    // holds no tab to start a path: five records, two paths.
    EXPECT_EQ(parse_unmerged_entries(text), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(parse_unmerged_entries("").empty());
}

TEST(OrigHeadInfo, BranchOnlyFromABranchHeadName) {
    struct Case {
        std::string_view orig, head;
        std::string want_orig;
        // An empty name and no name differ: "refs/heads/" gives "", while a head name without that
        // prefix gives nullopt.
        std::optional<std::string> want_branch;
    };
    const Case cases[] = {
        {"abc123\n", "refs/heads/topic\n", "abc123", "topic"},
        {"  abc123  ", "refs/heads/feature/x", "abc123", "feature/x"},
        {"abc123", "refs/heads/", "abc123", ""},
        {"abc123", "detached HEAD\n", "abc123", std::nullopt},
        {"abc123", "", "abc123", std::nullopt},
        {"abc123", "refs/tags/v1", "abc123", std::nullopt},
        // Only the line end is Git's: white space other than a blank may end a branch's name.
        {"abc123\n", "refs/heads/t\xC2\xA0\n", "abc123", "t\xC2\xA0"},
        {"abc123\n", "refs/heads/\xE3\x80\x80t\n", "abc123", "\xE3\x80\x80t"},
    };
    for (const auto& c : cases) {
        auto info = orig_head_info(c.orig, c.head);
        EXPECT_EQ(info.orig_head, c.want_orig);
        EXPECT_EQ(info.branch, c.want_branch) << c.head;
    }
}

TEST(MergeAnswers, AbsentValuesAreWrittenAsEachRecordSays) {
    // The texts are compared byte for byte, so the order of the fields counts too. An absent
    // operation drops its key, whereas an absent squash_message or finished_rebase is written as
    // null.
    EXPECT_EQ(encode(ConflictsResponse{"r", std::nullopt, {}}), R"({"repo_id":"r","conflicts":[]})");
    EXPECT_EQ(encode(ConflictsResponse{"r", ConflictOperation::cherry_pick, {"a", "b"}}),
              R"({"repo_id":"r","operation":"cherry_pick","conflicts":["a","b"]})");
    EXPECT_EQ(
        encode(MergeResponse{.repo_id = "r", .ok = true, .completed = false, .conflicts = {"a"}}),
        R"({"repo_id":"r","ok":true,"completed":false,"conflicts":["a"],"squashed":false,"squash_message":null})");
    // ok and conflicts aren't set here, so the text also pins their defaults, true and an empty
    // list. In the raw literal \n is a backslash and an n, the JSON escape of the message's line
    // feed.
    EXPECT_EQ(
        encode(MergeResponse{.repo_id = "r", .completed = true, .squashed = true, .squash_message = "msg\n"}),
        R"({"repo_id":"r","ok":true,"completed":true,"conflicts":[],"squashed":true,"squash_message":"msg\n"})");
    EXPECT_EQ(encode(ContinueResponse{"r", true, true, std::nullopt}),
              R"({"repo_id":"r","ok":true,"completed":true,"finished_rebase":null})");
    EXPECT_EQ(
        encode(ContinueResponse{"r", true, true, OrigHeadInfo{"abc", std::nullopt}}),
        R"({"repo_id":"r","ok":true,"completed":true,"finished_rebase":{"orig_head":"abc","branch":null}})");
    EXPECT_EQ(
        encode(ContinueResponse{"r", true, true, OrigHeadInfo{"abc", "main"}}),
        R"({"repo_id":"r","ok":true,"completed":true,"finished_rebase":{"orig_head":"abc","branch":"main"}})");
    const char* texts[] = {"merge", "rebase", "cherry_pick", "revert", "stash"};
    // The cast ties the enumerators' values to this order, from 0 for merge to 4 for stash. A new
    // one put in between shifts the texts after it, and one added at the end is covered only once
    // the bound is raised.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(conflict_operation_text(static_cast<ConflictOperation>(i)), texts[i]);
}

}  // namespace
}  // namespace lb
