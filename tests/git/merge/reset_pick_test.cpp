// git_reset, git_cherry_pick and git_revert through the dispatcher on real repositories.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

std::string ok_text(const RepoSession& s) {
    return ojson({{"repo_id", s.repo_id}, {"ok", true}}).dump();
}

struct Resettable {
    std::string first, second;
};

// Two commits; then a staged and an unstaged change and an untracked file on top.
Resettable two_commits_and_work(RepoSession& s) {
    Resettable r;
    s.repo.write("b.txt", "b one\n");
    s.repo.git({"add", "b.txt"});
    r.first = s.repo.commit_file("a.txt", "one\n", "first");
    r.second = s.repo.commit_file("a.txt", "two\n", "second");
    s.repo.write("b.txt", "b staged\n");
    s.repo.git({"add", "b.txt"});
    s.repo.write("b.txt", "b unstaged\n");
    s.repo.write("untracked.txt", "u\n");
    return r;
}

// Only a hard reset snapshots the work it throws away; a reset of every mode keeps the commit it
// moves the branch away from when nothing else reaches it, as a pin of that commit alone.
TEST(GitReset, SoftMixedAndHardOnlyHardTakesASnapshot) {
    {
        RepoSession s;
        const auto c = two_commits_and_work(s);
        const auto tree = worktree_files(s.repo.path());
        auto r = s.call("git_reset", {{"mode", "soft"}, {"target", "HEAD~1"}, {"confirm", true}});
        EXPECT_EQ(r.value, ok_text(s));
        EXPECT_EQ(s.rev("HEAD"), c.first);
        EXPECT_EQ(s.repo.git({"cat-file", "blob", ":a.txt"}), "two\n");  // index kept
        EXPECT_EQ(worktree_files(s.repo.path()), tree);
        const auto refs = backups_named(s.repo, "reset-soft");
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(s.rev(refs[0]), c.second);
        EXPECT_EQ(test::backup_refs(s.repo).size(), 1u);
    }
    {
        RepoSession s;
        const auto c = two_commits_and_work(s);
        const auto tree = worktree_files(s.repo.path());
        EXPECT_EQ(s.call("git_reset", {{"mode", "mixed"}, {"target", "HEAD~1"}, {"confirm", true}}).value,
                  ok_text(s));
        EXPECT_EQ(s.rev("HEAD"), c.first);
        EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-only"}), "");  // index reset
        EXPECT_EQ(worktree_files(s.repo.path()), tree);
        const auto refs = backups_named(s.repo, "reset-mixed");
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(s.rev(refs[0]), c.second);
        EXPECT_EQ(test::backup_refs(s.repo).size(), 1u);
    }
    {
        RepoSession s;
        const auto c = two_commits_and_work(s);
        const auto tree = worktree_files(s.repo.path());
        const auto staged = s.repo.git({"cat-file", "blob", ":b.txt"});
        EXPECT_EQ(s.call("git_reset", {{"mode", "hard"}, {"target", c.first}, {"confirm", true}}).value,
                  ok_text(s));
        EXPECT_EQ(s.rev("HEAD"), c.first);
        EXPECT_EQ(s.repo.read("a.txt"), "one\n");
        EXPECT_EQ(s.repo.read("b.txt"), "b one\n");
        // Everything the reset threw away is in its backup: the work tree byte for byte, and the
        // staged version as the snapshot's index commit.
        const auto refs = backups_named(s.repo, "reset-hard");
        ASSERT_EQ(refs.size(), 1u);
        // The snapshot holds the old HEAD: no pin besides it.
        EXPECT_EQ(test::backup_refs(s.repo).size(), 1u);
        EXPECT_EQ(tree_files(s.repo, refs[0]), tree);
        EXPECT_EQ(blob_at(s.repo, refs[0] + "^1", "a.txt"), "two\n");  // the old HEAD
        EXPECT_EQ(blob_at(s.repo, refs[0] + "^2", "b.txt"), staged);
    }
}

TEST(GitReset, ATargetIsAlwaysARevisionNeverAPath) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.write("a.txt", "staged\n");
    s.repo.git({"add", "a.txt"});
    // A file's name as the target: Git would unstage the file and answer success.
    expect_error(s.call("git_reset", {{"mode", "mixed"}, {"target", "a.txt"}, {"confirm", true}}),
                 {"git_command_failed", "git reset failed", "a.txt", s.repo_id});
    EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-only"}), "a.txt\n");

    // A branch and a file of the same name: the branch.
    s.repo.git({"branch", "topic"});
    s.repo.write("topic", "file\n");
    EXPECT_EQ(s.call("git_reset", {{"mode", "mixed"}, {"target", "topic"}, {"confirm", true}}).value,
              ok_text(s));
    EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(s.repo.read("a.txt"), "staged\n");
}

TEST(GitReset, ABlankTargetIsHeadAndRefusalsComeFirst) {
    for (int variant = 0; variant < 3; ++variant) {  // target absent, null, blank
        RepoSession s;
        const auto head = s.repo.commit_file("a.txt", "a\n", "first");
        s.repo.write("a.txt", "changed\n");
        s.repo.write("new.txt", "new\n");
        s.repo.git({"add", "-A"});
        json req = {{"mode", "hard"}, {"confirm", true}};
        if (variant == 1) req["target"] = nullptr;
        if (variant == 2) req["target"] = "   ";
        EXPECT_EQ(s.call("git_reset", req).value, ok_text(s)) << req.dump();
        EXPECT_EQ(s.rev("HEAD"), head);
        EXPECT_EQ(s.repo.read("a.txt"), "a\n");
        EXPECT_FALSE(fs::exists(s.repo.path() / "new.txt"));
        ASSERT_EQ(backups_named(s.repo, "reset-hard").size(), 1u);
        EXPECT_EQ(blob_at(s.repo, backups_named(s.repo, "reset-hard")[0], "new.txt"), "new\n");
    }

    RepoSession s;
    const auto head = s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.write("a.txt", "changed\n");
    for (const char* mode : {"soft", "mixed", "hard"}) {
        expect_error(s.call("git_reset", {{"mode", mode}, {"confirm", false}, {"repo_id", "nope"}}),
                     {"invalid_argument", "destructive operation requires confirm: true"});
    }
    expect_error(
        s.call("git_reset", {{"mode", "hard"}, {"target", "--hard"}, {"confirm", true}, {"repo_id", "nope"}}),
        {"invalid_argument", "Reset target must not start with \"-\""});
    expect_error(s.call("git_reset", {{"mode", "hard"}, {"confirm", true}, {"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    EXPECT_FALSE(s.call("git_reset", {{"mode", "keep"}, {"confirm", true}}).ok);

    // A backup that can't be written stops the hard reset before it runs.
    block_backups(s.repo);
    auto failed = s.err("git_reset", {{"mode", "hard"}, {"confirm", true}});
    EXPECT_EQ(failed["message"].get<std::string>().rfind(
                  "backup before reset-hard failed, nothing was changed: ", 0),
              0u)
        << failed.dump();
    EXPECT_EQ(failed["repo_id"], s.repo_id);
    EXPECT_EQ(s.repo.read("a.txt"), "changed\n");
    EXPECT_EQ(s.rev("HEAD"), head);
}

// A repository of its own inside the working tree, with a commit and with uncommitted work.
void nested_repository(const TempRepo& repo, const std::string& at) {
    repo.write(at + "/kept.txt", "nested, committed\n");
    repo.git({"-C", at, "init", "-q"});
    repo.git({"-C", at, "add", "kept.txt"});
    repo.git({"-C", at, "commit", "-q", "-m", "nested"});
    repo.write(at + "/work.txt", "nested, never committed\n");
}

TEST(GitReset, HardRefusesWhereTheTargetWouldOverwriteANestedRepository) {
    struct Case {
        const char* name;
        const char* target_file;  // what the older commit tracks
        const char* nested;       // where the nested repository is
        const char* ignore;       // a .gitignore line, or ""
        const char* target = "HEAD~1";
        // The index holds the file as the target has it, and only the working tree differs.
        bool staged_as_target = false;
    };
    const Case cases[] = {
        {"a file in the repository's place", "sub", "sub", ""},
        {"a file inside the repository", "sub/kept.txt", "sub", ""},
        {"a file in place of an untracked folder holding one", "outer", "outer/deep/sub", ""},
        {"a file in place of an ignored folder holding one", "vendor", "vendor/lib", "vendor/\n"},
        // A search of the messages takes the whole name: with anything after it, it is another one.
        {"the older commit found by its message", "vendor", "vendor/lib", "vendor/\n", ":/tracks the path"},
        {"a file staged as the target has it, in place of a folder holding one", "vendor", "vendor/lib", "",
         "HEAD~1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        s.repo.commit_file(".gitignore", c.ignore, "base");
        s.repo.commit_file(c.target_file, "tracked once\n", "tracks the path");
        s.repo.git({"rm", "-q", "-r", c.target_file});
        s.repo.git({"commit", "-q", "-m", "untracks it"});
        const auto head = s.rev("HEAD");
        if (c.staged_as_target) {
            s.repo.git({"checkout", "-q", "HEAD~1", "--", c.target_file});
            fs::remove(s.repo.path() / c.target_file);
        }
        nested_repository(s.repo, c.nested);
        s.repo.write("a.txt", "outer work\n");
        const auto files = worktree_files(s.repo.path());

        expect_error(s.call("git_reset", {{"mode", "hard"}, {"target", c.target}, {"confirm", true}}),
                     {"git_command_failed",
                      "backup before reset-hard failed, nothing was changed: the nested repository \"" +
                          std::string(c.nested) +
                          "\" is in the way, and a backup can't keep its history and files; move it out "
                          "of the working tree first",
                      "", s.repo_id});
        // Nothing changed: the branch, the outer work, the nested repository's files and history.
        EXPECT_EQ(s.rev("HEAD"), head);
        EXPECT_EQ(worktree_files(s.repo.path()), files);
        EXPECT_TRUE(test::backup_refs(s.repo).empty());
    }
}

TEST(GitReset, HardWorksBesideNestedRepositoriesItDoesNotTouch) {
    RepoSession s;
    s.repo.commit_file("a.txt", "one\n", "first");
    s.repo.commit_file("a.txt", "two\n", "second");
    s.repo.write("a.txt", "outer work\n");
    // One without a commit (Git can't record it at all), one inside an untracked folder, with a
    // name that reads as a pattern unless taken literally; one with a commit (kept as a gitlink).
    s.repo.write("fresh/notes.txt", "never committed\n");
    s.repo.git({"-C", "fresh", "init", "-q"});
    s.repo.write("tools/n*[x]/draft.txt", "never committed either\n");
    s.repo.git({"-C", "tools/n*[x]", "init", "-q"});
    s.repo.write("tools/nx", "untracked, matches the pattern\n");
    nested_repository(s.repo, "lib");
    const auto nested_files = [&] {
        auto all = worktree_files(s.repo.path());
        std::erase_if(all, [](const auto& e) { return e.first == "a.txt"; });
        return all;
    };
    const auto before = nested_files();

    EXPECT_EQ(s.call("git_reset", {{"mode", "hard"}, {"target", "HEAD~1"}, {"confirm", true}}).value,
              ok_text(s));
    EXPECT_EQ(s.repo.read("a.txt"), "one\n");
    EXPECT_EQ(nested_files(), before);
    const auto refs = backups_named(s.repo, "reset-hard");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_at(s.repo, refs[0], "a.txt"), "outer work\n");
    EXPECT_EQ(blob_at(s.repo, refs[0], "tools/nx"), "untracked, matches the pattern\n");
    EXPECT_EQ(s.repo.git({"ls-tree", "--name-only", refs[0], "fresh", "tools/n*[x]"}), "");
    EXPECT_EQ(s.repo.git({"ls-tree", refs[0], "lib"}).substr(0, 14), "160000 commit ");
}

TEST(GitReset, HardKeepsIgnoredFilesItOverwritesWhateverTheirSize) {
    RepoSession s;
    s.repo.commit_file(".gitignore", "*.bin\nbuild/\n", "base");
    s.repo.write("data.bin", "tracked once\n");
    s.repo.write("build", "tracked once\n");
    s.repo.git({"add", "-f", "data.bin", "build"});
    s.repo.git({"commit", "-q", "-m", "tracks data.bin and build"});
    s.repo.git({"rm", "-q", "--cached", "data.bin", "build"});
    s.repo.git({"commit", "-q", "-m", "untracks them"});
    fs::remove(s.repo.path() / "build");
    const std::string big(1 << 21, 'd');                  // 2 MiB, over the size for ignored files
    const std::string bigger(3 << 20, 'o');
    s.repo.write("data.bin", big);                        // the target writes here
    s.repo.write("build/out/app.bin", bigger);            // the target writes a file in its place
    s.repo.write("elsewhere.bin", big);                   // no business of the reset

    EXPECT_EQ(s.call("git_reset", {{"mode", "hard"}, {"target", "HEAD~1"}, {"confirm", true}}).value,
              ok_text(s));
    EXPECT_EQ(s.repo.read("data.bin"), "tracked once\n");
    EXPECT_EQ(s.repo.read("build"), "tracked once\n");
    const auto refs = backups_named(s.repo, "reset-hard");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_at(s.repo, refs[0], "data.bin"), big);
    EXPECT_EQ(blob_at(s.repo, refs[0], "build/out/app.bin"), bigger);
    // The size limit still holds for ignored files the reset leaves alone.
    EXPECT_EQ(s.repo.git({"ls-tree", "--name-only", refs[0], "elsewhere.bin"}), "");
    EXPECT_EQ(s.repo.read("elsewhere.bin"), big);
}

TEST(GitCherryPickRevert, SingleCommitsWithGitsOwnMessagesAndNoEditor) {
    RepoSession s;
    test::TempDir tools;
    const auto mark = install_failing_editors(s.repo, tools.path());
    s.repo.commit_file("a.txt", "a\n", "base");
    s.repo.git({"switch", "-q", "-c", "side"});
    const auto pick = s.repo.commit_file("b.txt", "b\n", "add b");
    s.repo.git({"switch", "-q", "main"});
    const auto main_before = s.rev("HEAD");

    // The id as sent: with blanks around it Git names no commit, and nothing is picked.
    EXPECT_EQ(s.err("git_cherry_pick", {{"sha", " " + pick + " "}, {"confirm", true}})["git_stderr"],
              "fatal: bad revision ' " + pick + " '\n");
    EXPECT_EQ(s.call("git_cherry_pick", {{"sha", pick}, {"confirm", true}}).value, ok_text(s));
    EXPECT_EQ(s.rev("HEAD^"), main_before);
    EXPECT_EQ(s.repo.git({"log", "-1", "--format=%B"}), "add b\n\n");
    EXPECT_EQ(blob_at(s.repo, "HEAD", "b.txt"), "b\n");

    const auto picked = s.rev("HEAD");
    EXPECT_EQ(s.call("git_revert", {{"sha", picked}, {"confirm", true}}).value, ok_text(s));
    EXPECT_EQ(s.rev("HEAD^"), picked);
    EXPECT_EQ(s.repo.git({"log", "-1", "--format=%B"}),
              "Revert \"add b\"\n\nThis reverts commit " + picked + ".\n\n");
    EXPECT_FALSE(fs::exists(s.repo.path() / "b.txt"));
    EXPECT_FALSE(fs::exists(mark));
}

TEST(GitCherryPickRevert, AConflictIsGitsErrorAndStaysInProgress) {
    for (std::string_view cmd : {"git_cherry_pick", "git_revert"}) {
        SCOPED_TRACE(cmd);
        RepoSession s;
        diverge(s.repo, {"a.txt"});
        std::string sha;
        if (cmd == "git_cherry_pick") {
            sha = s.rev("side");
        } else {
            s.repo.commit_file("a.txt", "again\n", "main again");
            sha = s.rev("HEAD~1");
        }
        const auto head = s.rev("HEAD");
        expect_error(
            s.call(cmd, {{"sha", sha}, {"confirm", true}}),
            {"git_command_failed", cmd == "git_revert" ? "git revert failed" : "git cherry-pick failed",
             "error: could not", s.repo_id});
        EXPECT_EQ(s.rev("HEAD"), head);
        EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id},
                                               {"operation", cmd == "git_revert" ? "revert" : "cherry_pick"},
                                               {"conflicts", {"a.txt"}}}));
    }
}

TEST(GitCherryPickRevert, RefusalsComeBeforeTheRepository) {
    RepoSession s;
    const auto head = s.repo.commit_file("a.txt", "a\n", "base");
    for (const char* cmd : {"git_cherry_pick", "git_revert"}) {
        expect_error(s.call(cmd, {{"sha", head}, {"confirm", false}, {"repo_id", "nope"}}),
                     {"invalid_argument", "destructive operation requires confirm: true"});
        expect_error(s.call(cmd, {{"sha", "  "}, {"confirm", true}, {"repo_id", "nope"}}),
                     {"invalid_argument", "sha must not be empty"});
        expect_error(s.call(cmd, {{"sha", "-n"}, {"confirm", true}, {"repo_id", "nope"}}),
                     {"invalid_argument", "SHA must not start with \"-\""});
        expect_error(s.call(cmd, {{"sha", head}, {"confirm", true}, {"repo_id", "nope"}}),
                     {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
        auto bad = s.err(cmd, {{"sha", "no-such-commit"}, {"confirm", true}});
        EXPECT_EQ(bad["code"], "git_command_failed");
        EXPECT_EQ(bad["repo_id"], s.repo_id);
    }
    EXPECT_EQ(s.rev("HEAD"), head);
}

}  // namespace
}  // namespace lb
