// git_merge through the dispatcher on real repositories: fast-forward, merge commit, squash, real
// conflicts, and every refusal.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Builds the text of a completed merge's answer with the fields in the order the answer writes
// them, since callers compare it with the raw reply. The empty list has to be json::array() to
// print as [] and not as null.
std::string merged_answer(const std::string& id, bool squashed, const json& squash_message = nullptr) {
    return ojson{{"repo_id", id},        {"ok", true},
                 {"completed", true},    {"conflicts", json::array()},
                 {"squashed", squashed}, {"squash_message", squash_message}}
        .dump();
}

TEST(GitMerge, FastForwardMergeCommitAndSquash) {
    RepoSession s;
    test::TempDir tools;
    // These editors replace the user's own; their mark must still be absent at the end, which
    // shows that no merge here opened one.
    const auto editor_mark = install_failing_editors(s.repo, tools.path());
    const auto base = s.repo.commit_file("a.txt", "a\n", "base");
    s.repo.git({"switch", "-q", "-c", "side"});
    const auto side = s.repo.commit_file("b.txt", "side b\n", "side adds b");
    // main stays at base while side is one commit ahead, so a plain merge can only fast-forward.
    // The hard resets to base below bring this state back for the merges that follow.
    s.repo.git({"switch", "-q", "main"});

    // The branch as sent: with blanks around it, it is nothing Git can merge.
    EXPECT_EQ(s.err("git_merge", {{"branch", " side "}})["git_stderr"],
              "merge:  side  - not something we can merge\n");
    EXPECT_EQ(s.rev("HEAD"), base);
    // Already up to date and fast-forward: no commit of its own.
    auto ff = s.call("git_merge", {{"branch", "side"}});
    ASSERT_TRUE(ff.ok) << ff.value;
    EXPECT_EQ(ff.value, merged_answer(s.repo_id, false));
    EXPECT_EQ(s.rev("HEAD"), side);
    EXPECT_EQ(s.call("git_merge", {{"branch", "side"}}).value, merged_answer(s.repo_id, false));

    // A merge commit with Git's own message, made without any editor.
    s.repo.git({"reset", "-q", "--hard", base});
    auto no_ff = s.call("git_merge", {{"branch", "side"}, {"no_ff", true}});
    ASSERT_TRUE(no_ff.ok) << no_ff.value;
    EXPECT_EQ(no_ff.value, merged_answer(s.repo_id, false));
    // Two parents prove a real merge commit, main's old tip first and side second, although a
    // fast-forward was possible.
    EXPECT_EQ(s.rev("HEAD^1"), base);
    EXPECT_EQ(s.rev("HEAD^2"), side);
    EXPECT_EQ(s.repo.git({"log", "-1", "--format=%B"}), "Merge branch 'side'\n\n");

    // Squash (wins over no_ff): staged, not committed, with Git's prepared message.
    s.repo.git({"reset", "-q", "--hard", base});
    auto squash = s.ok("git_merge", {{"branch", "side"}, {"no_ff", true}, {"squash", true}});
    EXPECT_EQ(s.rev("HEAD"), base);
    EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-status"}), "A\tb.txt\n");
    EXPECT_EQ(s.repo.read("b.txt"), "side b\n");
    const auto prepared = test::read_bytes(s.repo.path() / ".git" / "SQUASH_MSG");
    // An empty text would let the comparison with the answer hold without any message in it, so it
    // is ruled out first.
    ASSERT_FALSE(prepared.empty());
    EXPECT_EQ(squash, json::parse(merged_answer(s.repo_id, true, prepared)));
    // rfind from position 0 can match only at the start of the text, so this is a prefix check.
    EXPECT_EQ(prepared.rfind("Squashed commit of the following:", 0), 0u) << prepared;

    // A request without squash never reads a squash message left from earlier.
    s.repo.git({"reset", "-q", "--hard", base});
    EXPECT_EQ(s.call("git_merge", {{"branch", "side"}}).value, merged_answer(s.repo_id, false));
    EXPECT_FALSE(fs::exists(editor_mark));
}

TEST(GitMerge, ConflictListsTheUnmergedPathsAndRefusesASecondMerge) {
    RepoSession s;
    const std::vector<std::string> files = {"ä b.txt", " spaced ", "line\nbreak.txt", "star*.txt"};
    diverge(s.repo, files);
    const auto head = s.rev("HEAD");

    auto m = s.ok("git_merge", {{"branch", "side"}});
    auto sorted = files;
    // The answer keeps the index's byte order, so the names are sorted before comparing: " spaced
    // " comes first and "ä b.txt" last.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(m, (json{{"repo_id", s.repo_id},
                       {"ok", true},
                       {"completed", false},
                       {"conflicts", sorted},
                       {"squashed", false},
                       {"squash_message", nullptr}}));
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", "merge"}, {"conflicts", sorted}}));
    // Taken after the merge stopped, conflict markers included, so the comparison below shows that
    // the refused second merge wrote nothing.
    const auto tree = worktree_files(s.repo.path());
    EXPECT_NE(tree.at("ä b.txt").find("<<<<<<<"), std::string::npos);
    EXPECT_EQ(tree.at("keep.txt"), "keep\n");

    // Nothing runs while they remain.
    expect_error(s.call("git_merge", {{"branch", "side"}}),
                 {"conflict_in_progress",
                  "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress",
                  std::nullopt, s.repo_id});
    EXPECT_EQ(worktree_files(s.repo.path()), tree);
    EXPECT_EQ(s.rev("HEAD"), head);
}

TEST(GitMerge, AResolvedButUncommittedMergeIsRefusedNotReportedAsStopped) {
    RepoSession s;
    diverge(s.repo, {"a.txt"});
    // other starts at the commit before main's tip and adds a file of its own, so merging it would
    // have something to bring, and o.txt would show it.
    s.repo.git({"switch", "-q", "-c", "other", "main~1"});
    s.repo.commit_file("o.txt", "o\n", "other");
    s.repo.git({"switch", "-q", "main"});
    ASSERT_EQ(s.ok("git_merge", {{"branch", "side"}})["completed"], false);
    s.repo.write("a.txt", "resolved\n");
    // Staging the resolution clears the unmerged entries, so from here only MERGE_HEAD tells that
    // a merge is open. A check that looked at unmerged paths alone would let the next merge start.
    s.repo.git({"add", "a.txt"});
    const auto merge_head = s.rev("MERGE_HEAD");

    expect_error(s.call("git_merge", {{"branch", "other"}}),
                 {"conflict_in_progress",
                  "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress",
                  std::nullopt, s.repo_id});
    EXPECT_EQ(s.rev("MERGE_HEAD"), merge_head);
    EXPECT_EQ(s.repo.read("a.txt"), "resolved\n");
    EXPECT_FALSE(fs::exists(s.repo.path() / "o.txt"));
}

TEST(GitMerge, SquashConflictStopsWithoutAMergeMarker) {
    RepoSession s;
    diverge(s.repo, {"a.txt"});
    auto m = s.ok("git_merge", {{"branch", "side"}, {"squash", true}});
    EXPECT_EQ(m["completed"], false);
    EXPECT_EQ(m["conflicts"], json::array({"a.txt"}));
    // squashed tells how the merge was run, not that it finished: it is true here beside a false
    // completed, and Git's prepared message comes along as well.
    EXPECT_EQ(m["squashed"], true);
    EXPECT_EQ(m["squash_message"], test::read_bytes(s.repo.path() / ".git" / "SQUASH_MSG"));
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "MERGE_HEAD"));
    // Unmerged paths without any marker read as a stopped stash application.
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", "stash"}, {"conflicts", {"a.txt"}}}));
}

TEST(GitMerge, RefusalsBeforeGitAndGitsOwnRefusals) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "base");
    s.repo.git({"switch", "-q", "-c", "side"});
    s.repo.commit_file("a.txt", "side\n", "side");
    s.repo.git({"switch", "-q", "main"});

    // Blanks alone count as empty, though a name with blanks around it goes to Git as sent.
    expect_error(s.call("git_merge", {{"branch", "  "}}), {"invalid_argument", "branch must not be empty"});
    // Branch and repo_id are both wrong, and the answer is about the branch: the argument is
    // checked before the repository is looked up.
    expect_error(s.call("git_merge", {{"branch", "-s ours"}, {"repo_id", "nope"}}),
                 {"invalid_argument", "Branch must not start with \"-\""});
    expect_error(s.call("git_merge", {{"branch", "side"}, {"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});

    expect_error(s.call("git_merge", {{"branch", "no-such-branch"}}),
                 {"git_command_failed", "git merge failed", "not something we can merge", s.repo_id});

    // Local changes in the way: Git refuses, nothing of them is touched.
    s.repo.write("a.txt", "local edit\n");
    expect_error(s.call("git_merge", {{"branch", "side"}}),
                 {"git_command_failed", "git merge failed", "would be overwritten by merge", s.repo_id});
    EXPECT_EQ(s.repo.read("a.txt"), "local edit\n");
    // After Git's refusal nothing is in progress, so the answer has no operation key at all.
    EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
}

}  // namespace
}  // namespace lb
