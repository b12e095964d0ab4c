// Aborting and continuing each kind of conflicted operation through the dispatcher, on real
// conflicts, with every byte of the work tree checked before and after.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Drives the abort and continue commands against real repositories stopped in a merge, rebase,
// cherry-pick, revert or stash apply. Most tests first bring a session to such a stop, where these
// two paths are in conflict, then resolve or disturb the work tree, send a command and compare its
// reply, HEAD, the files and the reported conflicts. Aborting must leave a backup of the work tree
// before anything is thrown away. Continuing needs the unmerged paths settled first, and may
// finish, stop at the next conflict or report Git's error.
const std::vector<std::string> kFiles = {"a.txt", "b c.txt"};

// What an abort has to bring back, recorded by stop_in just before the command that conflicts.
struct Stopped {
    std::string head_before;  // HEAD before the operation started
    std::string branch;       // the branch checked out before it
};

// Brings the session's repository into `kind` stopped at conflicts in kFiles.
Stopped stop_in(RepoSession& s, std::string_view kind) {
    diverge(s.repo, kFiles);
    // Holds for a merge and a cherry-pick; the other kinds commit or switch first and so replace
    // one or both fields.
    Stopped st{s.rev("HEAD"), "refs/heads/main"};
    test::RunResult r;
    if (kind == "merge") {
        r = s.repo.git_result({"merge", "side"});
    } else if (kind == "rebase") {
        // A rebase replays the branch that is checked out, so "side" has to be current and both
        // fields are read again from there.
        s.repo.git({"switch", "-q", "side"});
        st = {s.rev("HEAD"), "refs/heads/side"};
        r = s.repo.git_result({"rebase", "main"});
    } else if (kind == "cherry_pick") {
        r = s.repo.git_result({"cherry-pick", "side"});
    } else if (kind == "revert") {
        // The older commit is the one reverted, and a newer one has changed the same files since,
        // so undoing it cannot apply.
        for (const auto& f : kFiles) s.repo.write(f, "again " + f + "\n");
        s.repo.git({"commit", "-q", "-a", "-m", "main again"});
        st.head_before = s.rev("HEAD");
        r = s.repo.git_result({"revert", "--no-edit", "HEAD~1"});
    } else if (kind == "stash") {
        // Pushing the stash puts the files back to HEAD. Committing other text to them then makes
        // the apply conflict.
        for (const auto& f : kFiles) s.repo.write(f, "stashed " + f + "\n");
        s.repo.git({"stash", "push", "-q"});
        for (const auto& f : kFiles) s.repo.write(f, "later " + f + "\n");
        s.repo.git({"commit", "-q", "-a", "-m", "later"});
        st.head_before = s.rev("HEAD");
        r = s.repo.git_result({"stash", "apply"});
    }
    // A nonzero exit could also be some other failure, so the reported operation and paths are
    // checked as well.
    EXPECT_NE(r.exit_code, 0) << kind << " did not stop: " << r.out;
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", kind}, {"conflicts", kFiles}}));
    return st;
}

TEST(GitMergeAbort, EveryKindAbortsBehindARestorableBackup) {
    // Each operation is paired with the name its backup is filed under; a stash apply goes under
    // "conflict-abort".
    const std::pair<std::string_view, std::string_view> kinds[] = {
        {"merge", "merge-abort"},   {"rebase", "rebase-abort"},  {"cherry_pick", "cherry-pick-abort"},
        {"revert", "revert-abort"}, {"stash", "conflict-abort"},
    };
    for (const auto& [kind, backup] : kinds) {
        SCOPED_TRACE(kind);
        RepoSession s;
        const Stopped st = stop_in(s, kind);
        // Work done since the stop: half a resolution and a new file.
        s.repo.write("a.txt", "half resolved\n");
        s.repo.write("scratch.txt", "scratch\n");
        // Planted for every kind, not just the rebase, so that the check further down can tell an
        // abort that removes the folder from one that must leave it.
        fs::create_directories(s.repo.path() / ".git" / "larchbow-rebase");
        std::ofstream(s.repo.path() / ".git" / "larchbow-rebase" / "msg-0") << "new message\n";
        // Taken after the edits above, because the backup must hold the half-made resolution and
        // the untracked file, not the state at the stop.
        const auto before = worktree_files(s.repo.path());

        auto r = s.call("git_merge_abort", {{"confirm", true}});
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, ojson({{"repo_id", s.repo_id}, {"ok", true}}).dump());

        // The backup holds every byte the work tree held.
        const auto refs = backups_named(s.repo, backup);
        ASSERT_EQ(refs.size(), 1u);
        // Together with the line above, this shows that no second backup was made under another
        // name.
        EXPECT_EQ(test::backup_refs(s.repo).size(), 1u);
        EXPECT_EQ(tree_files(s.repo, refs[0]), before);

        // Back where the operation started; the new file stays.
        EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
        EXPECT_EQ(s.rev("HEAD"), st.head_before);
        // During a rebase HEAD is detached, so a matching commit alone would not show that the
        // branch is checked out again.
        EXPECT_EQ(trim_nl(s.repo.git({"symbolic-ref", "HEAD"})), st.branch);
        for (const auto& f : kFiles) EXPECT_EQ(s.repo.read(f), blob_at(s.repo, st.head_before, f)) << f;
        EXPECT_EQ(s.repo.read("scratch.txt"), "scratch\n");
        EXPECT_EQ(s.repo.git({"status", "--porcelain", "--untracked-files=no"}), "");
        // Only a rebase's abort removes the rebase's message folder.
        EXPECT_EQ(fs::exists(s.repo.path() / ".git" / "larchbow-rebase"), kind != "rebase");
        if (kind == "stash") {
            // Applying does not drop the stash, and neither may the abort: the entry is still the
            // user's copy of those changes.
            EXPECT_EQ(test::lines(s.repo.git({"stash", "list"})).size(), 1u);
        }

        // And what was thrown away comes back from the backup.
        s.repo.git({"checkout", refs[0], "--", "a.txt"});
        EXPECT_EQ(s.repo.read("a.txt"), "half resolved\n");
    }
}

TEST(GitMergeAbort, RefusalsTakeNoBackupAndChangeNothing) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    expect_error(
        s.call("git_merge_abort", {{"confirm", true}}),
        {"no_conflict_operation", "no merge, rebase, cherry-pick, revert, or stash conflicts in progress",
         std::nullopt, s.repo_id});
    EXPECT_TRUE(test::backup_refs(s.repo).empty());

    RepoSession t;
    stop_in(t, "merge");
    const auto tree = worktree_files(t.repo.path());
    // Both arguments are bad here, and the reply names the confirmation, so that is checked before
    // the repository is looked up.
    expect_error(t.call("git_merge_abort", {{"confirm", false}, {"repo_id", "nope"}}),
                 {"invalid_argument", "destructive operation requires confirm: true"});
    // Leaving the field out is a different error from sending false: the request itself is
    // incomplete.
    auto missing = t.call("git_merge_abort", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.find("missing field `confirm`"), std::string::npos) << missing.value;
    expect_error(t.call("git_merge_abort", {{"confirm", true}, {"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    EXPECT_TRUE(test::backup_refs(t.repo).empty());

    // With backups made to fail, the abort has to stop before it touches the merge.
    block_backups(t.repo);
    auto failed = t.err("git_merge_abort", {{"confirm", true}});
    // rfind with position 0 tests for a prefix; the cause that follows it is left open.
    EXPECT_EQ(failed["message"].get<std::string>().rfind(
                  "backup before merge-abort failed, nothing was changed: ", 0),
              0u)
        << failed.dump();
    EXPECT_EQ(failed["repo_id"], t.repo_id);
    EXPECT_EQ(worktree_files(t.repo.path()), tree);
    EXPECT_EQ(t.ok("git_conflicts")["operation"], "merge");
}

TEST(GitMergeContinue, RefusedWhileUnmergedPathsRemainAndDoneWhenNothingIsInProgress) {
    // A merge leaves Git an operation to continue, while a conflicted stash apply leaves just
    // unmerged paths. Both must be refused, and the 2 in the message is the number of files in
    // kFiles.
    for (std::string_view kind : {"merge", "stash"}) {
        RepoSession s;
        stop_in(s, kind);
        const auto tree = worktree_files(s.repo.path());
        expect_error(
            s.call("git_merge_continue"),
            {"merge_conflicts", "cannot continue: 2 unmerged path(s) remain", std::nullopt, s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), tree);
        EXPECT_EQ(s.ok("git_conflicts")["operation"], kind);
    }
    RepoSession s;
    const auto head = s.repo.commit_file("a.txt", "a\n", "first");
    // With nothing in progress, continuing counts as success: it replies completed and makes no
    // commit.
    EXPECT_EQ(s.call("git_merge_continue").value,
              ojson({{"repo_id", s.repo_id}, {"ok", true}, {"completed", true}, {"finished_rebase", nullptr}})
                  .dump());
    EXPECT_EQ(s.rev("HEAD"), head);
}

TEST(GitMergeContinue, MergeCommitsWithGitsOwnMessageAndNoEditor) {
    RepoSession s;
    test::TempDir tools;
    // Set up before the merge starts, so an editor opened at any later point would be noticed; the
    // mark is looked for at the end.
    const auto mark = install_failing_editors(s.repo, tools.path());
    const Stopped st = stop_in(s, "merge");
    // Taking a side also stages the file, so no unmerged path is left to block the continue.
    for (const auto& f : kFiles) s.ok("git_checkout_theirs", {{"path", f}});
    EXPECT_EQ(s.call("git_merge_continue").value,
              ojson({{"repo_id", s.repo_id}, {"ok", true}, {"completed", true}, {"finished_rebase", nullptr}})
                  .dump());
    // Two parents in this order show a true merge commit made on top of the old HEAD.
    EXPECT_EQ(s.rev("HEAD^1"), st.head_before);
    EXPECT_EQ(s.rev("HEAD^2"), s.rev("side"));
    EXPECT_EQ(s.repo.git({"log", "-1", "--format=%s"}), "Merge branch 'side'\n");
    for (const auto& f : kFiles) EXPECT_EQ(blob_at(s.repo, "HEAD", f), theirs_text(f));
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
}

TEST(GitMergeContinue, CherryPickAndRevertRefuseAnEmptyResolutionThenCommit) {
    for (std::string_view kind : {"cherry_pick", "revert"}) {
        SCOPED_TRACE(kind);
        RepoSession s;
        test::TempDir tools;
        const auto mark = install_failing_editors(s.repo, tools.path());
        const Stopped st = stop_in(s, kind);
        // The kind is spelled with an underscore in replies, but the message uses Git's hyphenated
        // command name.
        const std::string word = kind == "revert" ? "revert" : "cherry-pick";
        // Taking our side everywhere makes the index equal to HEAD, which leaves nothing to
        // commit.
        for (const auto& f : kFiles) s.ok("git_checkout_ours", {{"path", f}});
        expect_error(s.call("git_merge_continue"),
                     {"git_command_failed",
                      "The resolution matches the current commit, so the " + word +
                          " has nothing to commit. Resolve differently, or abort the " + word + ".",
                      std::nullopt, s.repo_id});
        // The refusal must also leave the operation in progress, since the second continue below
        // finishes it.
        EXPECT_EQ(s.rev("HEAD"), st.head_before);

        // Taken sides are staged, so a different resolution is written and staged by hand.
        for (const auto& f : kFiles) {
            s.repo.write(f, "resolved " + f + "\n");
            s.repo.git({"add", "--", f});
        }
        EXPECT_EQ(s.ok("git_merge_continue")["completed"], true);
        for (const auto& f : kFiles) EXPECT_EQ(blob_at(s.repo, "HEAD", f), "resolved " + f + "\n");
        EXPECT_EQ(s.rev("HEAD^"), st.head_before);
        // After the revert is committed, HEAD~1 is "main again" and HEAD~2 is "main change", the
        // commit being undone. Before that commit it was HEAD~1, as stop_in named it.
        const std::string want_message =
            kind == "revert" ? "Revert \"main change\"\n\nThis reverts commit " + s.rev("HEAD~2") + ".\n"
                             : std::string("side change\n");
        // The message already ends in a newline and the log adds one of its own, hence the extra
        // one.
        EXPECT_EQ(s.repo.git({"log", "-1", "--format=%B"}), want_message + "\n");
        EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
        EXPECT_FALSE(fs::exists(mark));
    }
}

// "side" holds one commit per file, each in conflict with "main".
std::string rebase_two_conflicts(RepoSession& s) {
    // Main changes both files in one commit while "side" changes them in two, so replaying "side"
    // stops first on a.txt and then on b.txt. The returned tip is where "side" stood before the
    // rebase.
    s.repo.write("a.txt", "base a\n");
    s.repo.write("b.txt", "base b\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    s.repo.git({"switch", "-q", "-c", "side"});
    s.repo.commit_file("a.txt", "side a\n", "side a");
    const auto tip = s.repo.commit_file("b.txt", "side b\n", "side b");
    s.repo.git({"switch", "-q", "main"});
    s.repo.write("a.txt", "main a\n");
    s.repo.write("b.txt", "main b\n");
    s.repo.git({"commit", "-q", "-a", "-m", "main"});
    s.repo.git({"switch", "-q", "side"});
    EXPECT_NE(s.repo.git_result({"rebase", "main"}).exit_code, 0);
    return tip;
}

TEST(GitMergeContinue, RebaseStopsAgainThenFinishesWithWhereItStarted) {
    RepoSession s;
    test::TempDir tools;
    const auto mark = install_failing_editors(s.repo, tools.path());
    const auto tip = rebase_two_conflicts(s);
    const fs::path messages = s.repo.path() / ".git" / "larchbow-rebase";
    fs::create_directories(messages);
    // Stands for a message still needed by a later step: it has to outlast the stop in the middle
    // and go when the rebase ends.
    std::ofstream(messages / "msg-0") << "kept\n";

    // In a rebase, "theirs" is the commit being replayed, so this takes the text "side a".
    s.ok("git_checkout_theirs", {{"path", "a.txt"}});
    // Stopping at the next conflict is not an error: ok stays true, and completed is false.
    EXPECT_EQ(
        s.call("git_merge_continue").value,
        ojson({{"repo_id", s.repo_id}, {"ok", true}, {"completed", false}, {"finished_rebase", nullptr}})
            .dump());
    EXPECT_TRUE(fs::exists(messages / "msg-0"));
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", "rebase"}, {"conflicts", {"b.txt"}}}));

    s.ok("git_checkout_theirs", {{"path", "b.txt"}});
    // The reply gives the tip from before the rebase and the short branch name, which can no
    // longer be read from HEAD once the branch has moved.
    EXPECT_EQ(s.call("git_merge_continue").value,
              ojson({{"repo_id", s.repo_id},
                     {"ok", true},
                     {"completed", true},
                     {"finished_rebase", {{"orig_head", tip}, {"branch", "side"}}}})
                  .dump());
    EXPECT_FALSE(fs::exists(messages));
    EXPECT_EQ(trim_nl(s.repo.git({"symbolic-ref", "HEAD"})), "refs/heads/side");
    // Both replayed commits sit directly on main, so neither was lost or doubled.
    EXPECT_EQ(s.rev("HEAD~2"), s.rev("main"));
    EXPECT_EQ(s.repo.git({"log", "-2", "--format=%s"}), "side b\nside a\n");
    EXPECT_EQ(worktree_files(s.repo.path()),
              (std::map<std::string, std::string>{{"a.txt", "side a\n"}, {"b.txt", "side b\n"}}));
    EXPECT_FALSE(fs::exists(mark));
}

TEST(GitMergeContinue, ARebaseThatStopsForAnotherReasonReportsGitsError) {
    RepoSession s;
    s.repo.commit_file("a.txt", "base\n", "base");
    s.repo.git({"switch", "-q", "-c", "side"});
    s.repo.commit_file("a.txt", "side\n", "c1");
    s.repo.commit_file("n.txt", "new\n", "c2");
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("a.txt", "main\n", "main");
    s.repo.git({"switch", "-q", "side"});
    ASSERT_NE(s.repo.git_result({"rebase", "main"}).exit_code, 0);
    // Settles the conflict of c1, so the continue commits it and moves on to c2, which adds n.txt.
    s.ok("git_checkout_theirs", {{"path", "a.txt"}});
    // An untracked file where the next commit puts one: Git stops, with no conflict to show.
    s.repo.write("n.txt", "mine\n");

    expect_error(s.call("git_merge_continue"),
                 {"git_command_failed", "git rebase failed",
                  "untracked working tree files would be overwritten", s.repo_id});
    EXPECT_EQ(s.repo.read("n.txt"), "mine\n");
    // The rebase is still reported although no path is in conflict, so an empty list does not by
    // itself mean that nothing is in progress.
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", "rebase"}, {"conflicts", json::array()}}));
}

}  // namespace
}  // namespace lb
