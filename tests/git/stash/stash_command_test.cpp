// The stash commands through the dispatcher, on real repositories: what each save takes away and
// what it leaves, the list with its branches and times, the list-unchanged check of apply, pop and
// drop, and the refusals that change nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Tracked "a.txt" and "b.txt" committed on main.
void committed_pair(TempRepo& repo) {
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
}

std::vector<std::string> stash_subjects(const TempRepo& repo) {
    return test::lines(repo.git({"stash", "list", "--format=%gs"}));
}

// What a stash entry holds: every path its work-tree commit changed against its base (with the
// untracked files' commit too, when there is one).
std::string stashed_paths(const TempRepo& repo, const std::string& ref) {
    return repo.git({"stash", "show", "--include-untracked", "--name-only", ref});
}

TEST(GitStashList, EntriesWithBranchAndTimeNewestFirst) {
    RepoSession s;
    EXPECT_EQ(s.ok("git_stash_list"), (json{{"repo_id", s.repo_id}, {"stashes", json::array()}}));

    committed_pair(s.repo);
    s.repo.write("a.txt", "first change\n");
    s.repo.git({"stash", "push", "-q"});
    s.repo.git({"switch", "-q", "-c", "feature/x"});
    s.repo.write("b.txt", "second change\n");
    s.repo.git({"stash", "push", "-q", "-m", "named: with colon"});

    const auto listed = s.ok("git_stash_list");
    ASSERT_EQ(listed["stashes"].size(), 2u) << listed.dump();
    const auto& newest = listed["stashes"][0];
    EXPECT_EQ(newest["index"], 0);
    EXPECT_EQ(newest["message"], "On feature/x: named: with colon");
    EXPECT_EQ(newest["branch"], "feature/x");
    EXPECT_EQ(newest["sha"], s.rev("stash@{0}"));
    EXPECT_EQ(newest["date"].get<std::int64_t>(),
              std::stoll(trim_nl(s.repo.git({"log", "-1", "--format=%at", "stash@{0}"}))) * 1000);
    const auto& older = listed["stashes"][1];
    EXPECT_EQ(older["index"], 1);
    EXPECT_EQ(older["branch"], "main");
    EXPECT_EQ(older["message"].get<std::string>().rfind("WIP on main: ", 0), 0u);
    EXPECT_EQ(older["sha"], s.rev("stash@{1}"));

    // A subject of the user's own has no branch key.
    s.repo.write("b.txt", "third\n");
    const auto tree = trim_nl(s.repo.git({"write-tree"}));
    const auto own = trim_nl(s.repo.git({"commit-tree", "-p", "HEAD", "-m", "custom subject", tree}));
    s.repo.git({"stash", "store", "-m", "custom subject", own});
    const auto again = s.ok("git_stash_list");
    EXPECT_EQ(again["stashes"][0]["message"], "custom subject");
    EXPECT_FALSE(again["stashes"][0].contains("branch")) << again.dump();
}

TEST(GitStashSave, AllStagedOnlyAndChosenPaths) {
    RepoSession s;
    committed_pair(s.repo);
    s.repo.commit_file("*.txt", "star\n", "a file named like a pattern");

    // Everything tracked, the message trimmed; untracked files stay.
    s.repo.write("a.txt", "a changed\n");
    s.repo.write("new.txt", "untracked\n");
    EXPECT_EQ(s.ok("git_stash_save", {{"message", "  my work  "}}),
              (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_EQ(stash_subjects(s.repo), (std::vector<std::string>{"On main: my work"}));
    EXPECT_EQ(s.repo.read("a.txt"), "a\n");
    EXPECT_EQ(s.repo.read("new.txt"), "untracked\n");

    // With untracked files, and a blank message is no message.
    s.repo.write("b.txt", "b changed\n");
    s.ok("git_stash_save", {{"message", "   "}, {"include_untracked", true}});
    EXPECT_EQ(stash_subjects(s.repo)[0].rfind("WIP on main: ", 0), 0u);
    EXPECT_FALSE(fs::exists(s.repo.path() / "new.txt"));
    EXPECT_EQ(stashed_paths(s.repo, "stash@{0}"), "b.txt\nnew.txt\n");

    // Staged only: the unstaged change and the untracked file stay (untracked is ignored here).
    s.repo.write("a.txt", "staged\n");
    s.repo.git({"add", "a.txt"});
    s.repo.write("b.txt", "unstaged\n");
    s.repo.write("other.txt", "untracked\n");
    s.ok("git_stash_save", {{"staged_only", true}, {"include_untracked", true}});
    EXPECT_EQ(stashed_paths(s.repo, "stash@{0}"), "a.txt\n");
    EXPECT_EQ(s.repo.read("a.txt"), "a\n");
    EXPECT_EQ(s.repo.read("b.txt"), "unstaged\n");
    EXPECT_EQ(s.repo.read("other.txt"), "untracked\n");
    EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-only"}), "");

    // Chosen paths are literal: "*.txt" takes only itself, with an untracked file named by path.
    s.repo.write("*.txt", "star changed\n");
    s.repo.write("u*.txt", "untracked star\n");
    s.ok("git_stash_save",
         {{"paths", {"*.txt", "u*.txt"}}, {"include_untracked", true}, {"message", "chosen"}});
    EXPECT_EQ(stashed_paths(s.repo, "stash@{0}"), "*.txt\nu*.txt\n");
    EXPECT_EQ(s.repo.read("*.txt"), "star\n");
    EXPECT_FALSE(fs::exists(s.repo.path() / "u*.txt"));
    EXPECT_EQ(s.repo.read("b.txt"), "unstaged\n");
    EXPECT_EQ(s.repo.read("other.txt"), "untracked\n");
    EXPECT_EQ(stash_subjects(s.repo).size(), 4u);
}

TEST(GitStashSave, NothingToSaveIsRefusedAndNoEntryAppears) {
    RepoSession s;
    committed_pair(s.repo);
    s.repo.commit_file(".gitignore", "*.log\n", "ignore logs");
    s.repo.write("debug.log", "ignored\n");
    const auto tree = worktree_files(s.repo.path());
    const auto none =
        test::ExpectedError{"invalid_argument", "No local changes to stash", std::nullopt, s.repo_id};

    expect_error(s.call("git_stash_save"), none);
    expect_error(s.call("git_stash_save", {{"include_untracked", true}}), none);  // only an ignored file
    expect_error(s.call("git_stash_save", {{"staged_only", true}}),
                 {"invalid_argument", "No staged changes to stash", std::nullopt, s.repo_id});
    s.repo.write("new.txt", "untracked\n");
    expect_error(s.call("git_stash_save"), none);
    // Chosen paths that hold no change: Git saves nothing and says so with success.
    expect_error(s.call("git_stash_save", {{"paths", {"a.txt"}}}), none);
    EXPECT_TRUE(stash_subjects(s.repo).empty());
    auto now = worktree_files(s.repo.path());
    now.erase("new.txt");
    EXPECT_EQ(now, tree);

    // A staged-only stash of chosen paths is refused before anything runs.
    expect_error(s.call("git_stash_save", {{"staged_only", true}, {"paths", {"a.txt"}}, {"repo_id", "nope"}}),
                 {"invalid_argument", "a staged-only stash can't be limited to chosen paths"});
    // Chosen paths pass the path guard.
    expect_error(s.call("git_stash_save", {{"paths", {"../outside"}}}),
                 {"path_outside_repo", "path escapes repo root: ../outside"});
    expect_error(s.call("git_stash_save", {{"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
}

// A path is taken as sent: white space at an end belongs to its file's name, and the file beside it
// without that white space keeps its changes.
TEST(GitStashSave, APathEndingInWhiteSpaceStashesThatFileAlone) {
    RepoSession s;
    const std::vector<std::string> names{"a ",
                                         " a",
                                         "a\t",
                                         "\xC2\xA0"
                                         "a",
                                         "a\xC2\xA0",
                                         "\xE3\x80\x80"
                                         "a"};
    s.repo.write("a", "a\n");
    for (const auto& n : names) s.repo.write(n, n + "\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    s.repo.write("a", "a changed\n");
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        s.repo.write(n, n + " changed\n");
        s.ok("git_stash_save", {{"paths", {n}}});
        EXPECT_EQ(s.repo.git({"stash", "show", "--name-only", "-z", "stash@{0}"}), n + std::string(1, '\0'));
        EXPECT_EQ(s.repo.read(n), n + "\n");
        EXPECT_EQ(s.repo.read("a"), "a changed\n");
    }
}

// A blank entry names no file: refused as any blank path is, and nothing is stashed (the stash of no
// path at all would take every change).
TEST(GitStashSave, ABlankPathIsRefusedAndNothingIsStashed) {
    RepoSession s;
    committed_pair(s.repo);
    s.repo.write("a.txt", "a changed\n");
    const std::vector<std::vector<std::string>> lists{
        {"\xE3\x80\x80"}, {"\t"}, {"\xC2\xA0", " "}, {""}, {"a.txt", "\xE3\x80\x80"}};
    for (const auto& paths : lists) {
        SCOPED_TRACE(json(paths).dump());
        expect_error(s.call("git_stash_save", {{"paths", paths}}),
                     {"invalid_path", "path must not be empty"});
        EXPECT_TRUE(stash_subjects(s.repo).empty());
        EXPECT_EQ(s.repo.read("a.txt"), "a changed\n");
    }
}

// Git's stash leaves submodules alone, so a submodule moved to another commit, staged or not, is
// nothing to save: refused, and no entry appears.
TEST(GitStashSave, AMovedSubmoduleAloneIsNothingToStash) {
    TempRepo sub;
    sub.commit_file("s.txt", "1\n", "s1");
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "base");
    s.repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.str(), "sub"});
    s.repo.git({"commit", "-q", "-m", "add sub"});
    s.repo.git({"-C", "sub", "commit", "-q", "--allow-empty", "-m", "moved"});
    const test::ExpectedError none{"invalid_argument", "No local changes to stash", std::nullopt, s.repo_id};

    expect_error(s.call("git_stash_save"), none);
    s.repo.git({"add", "sub"});
    expect_error(s.call("git_stash_save"), none);
    expect_error(s.call("git_stash_save", {{"include_untracked", true}}), none);
    expect_error(s.call("git_stash_save", {{"staged_only", true}}),
                 {"invalid_argument", "No staged changes to stash", std::nullopt, s.repo_id});
    EXPECT_TRUE(stash_subjects(s.repo).empty());
}

// Two entries: stash@{1} changes a.txt, stash@{0} changes b.txt.
void two_entries(RepoSession& s) {
    committed_pair(s.repo);
    s.repo.write("a.txt", "a stashed\n");
    s.repo.git({"stash", "push", "-q", "-m", "one"});
    s.repo.write("b.txt", "b stashed\n");
    s.repo.git({"stash", "push", "-q", "-m", "two"});
}

TEST(GitStashApplyPopDrop, ListChangedChecks) {
    RepoSession s;
    two_entries(s);
    const auto one = s.rev("stash@{1}");
    const auto two = s.rev("stash@{0}");
    const auto tree = worktree_files(s.repo.path());
    const auto gone = test::ExpectedError{"invalid_argument", "No stashes to pop", std::nullopt, s.repo_id};
    const auto changed = test::ExpectedError{
        "invalid_argument", "The stash list changed, refresh and try again", std::nullopt, s.repo_id};

    for (std::string_view cmd : {"git_stash_apply", "git_stash_pop"}) {
        SCOPED_TRACE(cmd);
        expect_error(s.call(cmd, {{"index", 5}}), gone);
        expect_error(s.call(cmd, {{"index", 1}, {"sha", two}}), changed);
        std::string upper = one;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        expect_error(s.call(cmd, {{"index", 1}, {"sha", upper}}), changed);
        expect_error(s.call(cmd, {{"index", 1}, {"sha", ""}}), changed);
    }
    expect_error(s.call("git_stash_drop", {{"index", 5}, {"sha", one}, {"confirm", true}}), gone);
    expect_error(s.call("git_stash_drop", {{"index", 1}, {"sha", "  "}, {"confirm", true}}), changed);
    expect_error(s.call("git_stash_drop", {{"index", 1}, {"sha", two}, {"confirm", true}}), changed);
    expect_error(
        s.call("git_stash_drop", {{"index", 1}, {"sha", one}, {"confirm", false}, {"repo_id", "nope"}}),
        {"invalid_argument", "destructive operation requires confirm: true"});
    auto missing = s.call("git_stash_drop", {{"index", 1}, {"sha", one}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.find("confirm"), std::string::npos) << missing.value;
    EXPECT_EQ(worktree_files(s.repo.path()), tree);
    EXPECT_EQ(stash_subjects(s.repo).size(), 2u);
    EXPECT_TRUE(test::backup_refs(s.repo).empty());

    // The id as sent: with blanks around it, it is no entry's.
    expect_error(s.call("git_stash_apply", {{"index", 1}, {"sha", "  " + one + "\n"}}), changed);
    expect_error(s.call("git_stash_drop", {{"index", 1}, {"sha", one + " "}, {"confirm", true}}), changed);
    EXPECT_EQ(stash_subjects(s.repo).size(), 2u);
    // Apply keeps the entry.
    EXPECT_EQ(s.ok("git_stash_apply", {{"index", 1}, {"sha", one}}),
              (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_EQ(s.repo.read("a.txt"), "a stashed\n");
    EXPECT_EQ(stash_subjects(s.repo).size(), 2u);
    s.repo.git({"checkout", "--", "a.txt"});

    // Pop without a sha removes the entry, and keeps its commit behind a pinned backup.
    s.ok("git_stash_pop", {{"index", 0}, {"sha", nullptr}});
    EXPECT_EQ(s.repo.read("b.txt"), "b stashed\n");
    EXPECT_EQ(stash_subjects(s.repo), (std::vector<std::string>{"On main: one"}));
    auto pinned = backups_named(s.repo, "stash-drop");
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(s.rev(pinned[0]), two);
    s.repo.git({"checkout", "--", "b.txt"});

    // Drop with the right sha; the pinned entry can be applied again.
    s.ok("git_stash_drop", {{"index", 0}, {"sha", one}, {"confirm", true}});
    EXPECT_TRUE(stash_subjects(s.repo).empty());
    pinned = backups_named(s.repo, "stash-drop");
    ASSERT_EQ(pinned.size(), 2u);
    const auto kept = s.rev(pinned[0]) == one ? pinned[0] : pinned[1];
    EXPECT_EQ(s.rev(kept), one);
    s.repo.git({"stash", "apply", kept});
    EXPECT_EQ(s.repo.read("a.txt"), "a stashed\n");
}

TEST(GitStashApplyPopDrop, ConflictsAnswerOkAndKeepTheEntry) {
    for (std::string_view cmd : {"git_stash_apply", "git_stash_pop"}) {
        SCOPED_TRACE(cmd);
        RepoSession s;
        committed_pair(s.repo);
        s.repo.write("a.txt", "stashed\n");
        s.repo.git({"stash", "push", "-q"});
        s.repo.commit_file("a.txt", "committed since\n", "later");
        const auto sha = s.rev("stash@{0}");

        EXPECT_EQ(s.ok(cmd, {{"index", 0}, {"sha", sha}}), (json{{"repo_id", s.repo_id}, {"ok", true}}));
        EXPECT_EQ(s.ok("git_conflicts"),
                  (json{{"repo_id", s.repo_id}, {"operation", "stash"}, {"conflicts", {"a.txt"}}}));
        EXPECT_EQ(stash_subjects(s.repo).size(), 1u);
        EXPECT_EQ(s.rev("stash@{0}"), sha);

        // Applying again over the unmerged path is refused, and changes nothing.
        const auto tree = worktree_files(s.repo.path());
        const auto index = s.repo.git({"ls-files", "-s"});
        for (std::string_view again : {"git_stash_apply", "git_stash_pop"}) {
            expect_error(s.call(again, {{"index", 0}}),
                         {"conflict_in_progress",
                          "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress",
                          std::nullopt, s.repo_id});
        }
        EXPECT_EQ(worktree_files(s.repo.path()), tree);
        EXPECT_EQ(s.repo.git({"ls-files", "-s"}), index);
        EXPECT_EQ(stash_subjects(s.repo).size(), 1u);
    }
}

TEST(GitStashApplyPopDrop, ApplyThatWouldOverwriteIsGitsErrorAndDropsNothing) {
    RepoSession s;
    committed_pair(s.repo);
    s.repo.write("a.txt", "stashed\n");
    s.repo.git({"stash", "push", "-q"});
    s.repo.write("a.txt", "local edit\n");

    auto e = s.err("git_stash_pop", {{"index", 0}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_NE(e["message"].get<std::string>().find("would be overwritten"), std::string::npos) << e.dump();
    EXPECT_NE(e["git_stderr"].get<std::string>().find("a.txt"), std::string::npos);
    EXPECT_EQ(e["repo_id"], s.repo_id);
    EXPECT_EQ(s.repo.read("a.txt"), "local edit\n");
    EXPECT_EQ(stash_subjects(s.repo).size(), 1u);
}

TEST(GitStashApplyPopDrop, DropWhoseBackupFailsDropsNothing) {
    RepoSession s;
    two_entries(s);
    block_backups(s.repo);
    const auto sha = s.rev("stash@{0}");
    for (std::string_view cmd : {"git_stash_drop", "git_stash_pop"}) {
        json req{{"index", 0}, {"sha", sha}};
        if (cmd == "git_stash_drop") req["confirm"] = true;
        auto e = s.err(cmd, req);
        EXPECT_EQ(e["message"].get<std::string>().rfind(
                      "backup before stash-drop failed, nothing was changed: ", 0),
                  0u)
            << e.dump();
        EXPECT_EQ(e["repo_id"], s.repo_id);
    }
    EXPECT_EQ(stash_subjects(s.repo).size(), 2u);
    EXPECT_EQ(s.repo.read("b.txt"), "b\n");
}

// An entry with untracked files, some of which are back in the work tree (one as a folder where a
// file was, one where a folder of the entry's would go): Git would write the tracked changes and
// some untracked files, then fail. The apply and the pop refuse first, naming every path in the way
// (each once, in the entry's order), and change nothing.
TEST(GitStashApplyPopDrop, UntrackedFilesInTheWayAreRefusedBeforeAnyChange) {
    RepoSession s;
    committed_pair(s.repo);
    s.repo.write("a.txt", "stashed change\n");
    s.repo.write("d/new.txt", "untracked, stashed\n");
    s.repo.write("e/deep/f.txt", "untracked, stashed\n");
    s.repo.write("u.txt", "untracked, stashed\n");
    s.repo.write("v w.txt", "untracked, stashed\n");
    s.repo.git({"stash", "push", "-q", "-u"});
    const std::string sha = s.rev("stash@{0}");
    s.repo.write("e", "a file where the entry has a folder\n");
    s.repo.write("u.txt", "made again\n");
    fs::create_directory(s.repo.path() / "v w.txt");
    const auto tree = worktree_files(s.repo.path());
    const std::string index = s.repo.git({"ls-files", "-s"});

    for (const char* cmd : {"git_stash_apply", "git_stash_pop"}) {
        SCOPED_TRACE(cmd);
        expect_error(s.call(cmd, {{"index", 0}, {"sha", sha}}),
                     {"git_command_failed", "untracked files of the stash are in the way: e, u.txt, v w.txt",
                      std::nullopt, s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), tree);
        EXPECT_EQ(s.repo.git({"ls-files", "-s"}), index);
        EXPECT_EQ(s.rev("stash@{0}"), sha);
    }

    // Out of the way, the same entry applies whole.
    fs::remove(s.repo.path() / "e");
    fs::remove(s.repo.path() / "u.txt");
    fs::remove(s.repo.path() / "v w.txt");
    s.ok("git_stash_pop", {{"index", 0}, {"sha", sha}});
    EXPECT_EQ(s.repo.read("a.txt"), "stashed change\n");
    EXPECT_EQ(s.repo.read("e/deep/f.txt"), "untracked, stashed\n");
    EXPECT_EQ(s.repo.read("u.txt"), "untracked, stashed\n");
    EXPECT_TRUE(stash_subjects(s.repo).empty());
}

}  // namespace
}  // namespace lb
