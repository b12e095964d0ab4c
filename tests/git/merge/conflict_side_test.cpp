// git_conflicts and taking one side of a conflict, through the dispatcher on real conflicts.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Plants the markers by hand, with no merge or rebase behind them, so that only their presence can
// decide the answer. Rows with two markers pin the precedence: rebase wins over merge, cherry_pick
// over revert, and revert over merge.
TEST(GitConflicts, TheFirstMarkerPresentDecides) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "base");
    const fs::path git_dir = s.repo.path() / ".git";
    // Names under files become plain files and names under folders become directories. An unset
    // want means that the reply has no "operation" member at all.
    struct Case {
        std::vector<std::string> files, folders;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, {}, std::nullopt},
        {{"MERGE_HEAD"}, {"rebase-merge"}, "rebase"},
        {{"rebase-apply"}, {}, "rebase"},  // a file where a folder is expected still counts
        {{"CHERRY_PICK_HEAD", "REVERT_HEAD"}, {}, "cherry_pick"},
        {{"REVERT_HEAD", "MERGE_HEAD"}, {}, "revert"},
        {{}, {"MERGE_HEAD"}, "merge"},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the command looks.
        for (const auto& f : c.files)
            std::ofstream(git_dir / f) << "0000000000000000000000000000000000000000\n";
        for (const auto& d : c.folders) fs::create_directory(git_dir / d);
        json want = {{"repo_id", s.repo_id}};
        if (c.want) want["operation"] = *c.want;
        want["conflicts"] = json::array();
        // A marker whose conflicts are all resolved is reported with an empty list.
        EXPECT_EQ(s.ok("git_conflicts"), want) << json(c.files).dump() << json(c.folders).dump();
        // Markers must not outlive their row: a "rebase-merge" left from the second row would turn
        // the later cherry_pick answer into rebase. Plain remove is enough for the folders because
        // they are empty.
        for (const auto& f : c.files) fs::remove(git_dir / f);
        for (const auto& d : c.folders) fs::remove(git_dir / d);
    }
    expect_error(s.call("git_conflicts", {{"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
}

// Takes a side for each listed file within a single merge, checking the file, the index and the
// backup after every step, then the commit that concludes the merge.
TEST(GitCheckoutSide, UnusualNamesAreTakenExactlyAndStagedBehindABackup) {
    RepoSession s;
    // "star*" is a pattern that would match "starX" too.
    const std::vector<std::string> files = {"ä b.txt", " spaced ", "line\nbreak", "star*", "starX"};
    diverge(s.repo, files);
    ASSERT_EQ(s.ok("git_merge", {{"branch", "side"}})["completed"], false);
    const auto listed = s.ok("git_conflicts")["conflicts"].get<std::vector<std::string>>();
    // A listing split at line breaks would report "line\nbreak" as two paths and fail here, before
    // the loop relies on the names.
    ASSERT_EQ(listed.size(), files.size());

    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string& path = listed[i];
        // Alternating runs both commands in the same merge: of five files, indexes 0, 2 and 4 take
        // ours, while 1 and 3 take theirs.
        const bool ours = i % 2 == 0;
        // Read before the call, which overwrites the conflict markers; this copy is what the
        // backup is compared with.
        const std::string before = s.repo.read(path);
        const auto before_backups = test::backup_refs(s.repo);
        auto r = s.call(ours ? "git_checkout_ours" : "git_checkout_theirs", {{"path", path}});
        ASSERT_TRUE(r.ok) << path << ": " << r.value;
        // Compares the reply as text rather than as parsed JSON, so the order of its members
        // counts too.
        EXPECT_EQ(r.value, ojson({{"repo_id", s.repo_id}, {"ok", true}}).dump());
        EXPECT_EQ(s.repo.read(path), ours ? ours_text(path) : theirs_text(path)) << path;
        // Staged, so resolved: stage 0 holds exactly the side's bytes.
        EXPECT_EQ(s.repo.git({"cat-file", "blob", ":0:" + path}), ours ? ours_text(path) : theirs_text(path));
        // The backup kept the file as it was, conflict markers and all.
        const auto names = backups_named(s.repo, ours ? "accept-ours" : "accept-theirs");
        // Each take adds exactly one backup. The same label comes up again for later files, so the
        // last name is used as the newest one.
        ASSERT_EQ(test::backup_refs(s.repo).size(), before_backups.size() + 1) << path;
        EXPECT_EQ(blob_at(s.repo, names.back(), path), before) << path;
    }
    EXPECT_EQ(s.ok("git_conflicts")["conflicts"], json::array());
    // Continuing makes the merge commit of exactly what was taken.
    EXPECT_EQ(s.ok("git_merge_continue")["completed"], true);
    // Reads the blobs from HEAD rather than the working tree, so a commit that lost or swapped a
    // side would show.
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(blob_at(s.repo, "HEAD", listed[i]),
                  i % 2 == 0 ? ours_text(listed[i]) : theirs_text(listed[i]));
}

TEST(GitCheckoutSide, WithoutStagingThePathStaysListed) {
    RepoSession s;
    diverge(s.repo, {"a.txt", "b.txt"});
    ASSERT_EQ(s.ok("git_merge", {{"branch", "side"}})["completed"], false);
    // Leaving "stage" out, as the test above does, stages the path. With false only the working
    // file changes and the index keeps its conflict entries, so a.txt is still listed beside
    // b.txt.
    s.ok("git_checkout_theirs", {{"path", "a.txt"}, {"stage", false}});
    EXPECT_EQ(s.repo.read("a.txt"), theirs_text("a.txt"));
    EXPECT_EQ(s.ok("git_conflicts")["conflicts"], json::array({"a.txt", "b.txt"}));
}

TEST(GitCheckoutSide, RefusedPathsAndAFailedBackupTouchNothing) {
    RepoSession s;
    diverge(s.repo, {"a.txt"});
    ASSERT_EQ(s.ok("git_merge", {{"branch", "side"}})["completed"], false);
    // Taken after the merge has written its markers and compared at the very end, so one snapshot
    // covers all the refusals as well as the failed backup.
    const auto tree = worktree_files(s.repo.path());
    struct Case {
        std::string path;
        std::string_view code, message;
    };
    // During a conflicted merge .git/MERGE_HEAD does exist, so its row is refused for where it
    // lies and not for being absent.
    const Case cases[] = {
        {"", "invalid_path", "path must not be empty"},
        {".", "invalid_path", "path must not resolve to repo root"},
        {"../a.txt", "path_outside_repo", "path escapes repo root: ../a.txt"},
        {".git/MERGE_HEAD", "path_outside_repo", "path inside .git is rejected: .git/MERGE_HEAD"},
    };
    for (const auto& c : cases) {
        for (const char* cmd : {"git_checkout_ours", "git_checkout_theirs"})
            expect_error(s.call(cmd, {{"path", c.path}}), {c.code, c.message});
    }
    expect_error(s.call("git_checkout_ours", {{"path", "a.txt"}, {"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});

    // A path without a conflict has no side to take.
    expect_error(s.call("git_checkout_ours", {{"path", "missing.txt"}}),
                 {"invalid_argument", "path has no conflict: missing.txt", std::nullopt, s.repo_id});
    expect_error(s.call("git_checkout_theirs", {{"path", "keep.txt"}}),
                 {"invalid_argument", "path has no conflict: keep.txt", std::nullopt, s.repo_id});

    // Since a.txt is in conflict, the call passes the path checks and gets as far as the backup,
    // which now fails.
    block_backups(s.repo);
    auto failed = s.err("git_checkout_theirs", {{"path", "a.txt"}});
    EXPECT_EQ(failed["code"], "git_command_failed");
    // A result of 0 from rfind with position 0 means "starts with"; the cause that follows the
    // prefix is left open.
    EXPECT_EQ(failed["message"].get<std::string>().rfind(
                  "backup before accept-theirs failed, nothing was changed: ", 0),
              0u)
        << failed.dump();
    EXPECT_EQ(failed["repo_id"], s.repo_id);
    EXPECT_EQ(worktree_files(s.repo.path()), tree);
    // The snapshot covers the files; this shows that the index still holds the conflict too.
    EXPECT_EQ(s.ok("git_conflicts")["conflicts"], json::array({"a.txt"}));
}

// A submodule whose two sides moved it to different commits. Taking a side stages that side's
// commit from the index's own stage, whatever the submodule has checked out (here: neither side);
// once taken, the path has no conflict left and a second take changes nothing.
TEST(GitCheckoutSide, ASubmoduleStagesTheSidesCommit) {
    TempRepo sub;
    const std::string s1 = sub.commit_file("s.txt", "1\n", "s1");
    RepoSession s;
    s.repo.commit_file("keep.txt", "keep\n", "base");
    // Git by default refuses to clone a submodule over the file protocol, so it is allowed for
    // this one command.
    s.repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.str(), "sub"});
    s.repo.git({"commit", "-q", "-m", "add sub"});
    // Commits in the submodule on top of the given commit, records the new commit in the outer
    // repository and returns its id. Both sides start from s1, so neither contains the other and
    // Git cannot settle the merge by fast-forwarding.
    const auto move_sub = [&](const std::string& from, const std::string& text) {
        s.repo.git({"-C", "sub", "checkout", "-q", from});
        s.repo.git({"-C", "sub", "commit", "-q", "--allow-empty", "-m", text});
        s.repo.git({"add", "sub"});
        s.repo.git({"commit", "-q", "-m", text});
        return s.rev("HEAD:sub");
    };
    s.repo.git({"switch", "-q", "-c", "side"});
    const std::string theirs = move_sub(s1, "theirs");
    s.repo.git({"switch", "-q", "main"});
    const std::string ours = move_sub(s1, "ours");
    // The form of a staged submodule entry: mode 160000, commit id, stage 0, a tab and the path.
    // Stage 0 means resolved.
    const auto gitlink = [](const std::string& id) { return "160000 " + id + " 0\tsub"; };

    for (const bool take_ours : {false, true}) {
        SCOPED_TRACE(take_ours ? "ours" : "theirs");
        const char* command = take_ours ? "git_checkout_ours" : "git_checkout_theirs";
        ASSERT_EQ(s.ok("git_merge", {{"branch", "side"}})["conflicts"], json::array({"sub"}));
        // Puts the submodule on s1, which is neither side, so staging whatever is checked out
        // would give a wrong id below.
        s.repo.git({"-C", "sub", "checkout", "-q", s1});

        // Tried while the conflict still stands; the successful take that follows shows that the
        // refusal did not use it up.
        expect_error(s.call(command, {{"path", "sub"}, {"stage", false}}),
                     {"invalid_argument", "a submodule's side is taken only by staging it: sub", std::nullopt,
                      s.repo_id});
        EXPECT_EQ(s.ok(command, {{"path", "sub"}}), json({{"repo_id", s.repo_id}, {"ok", true}}));
        EXPECT_EQ(test::staged_blob(s.repo, "sub"), gitlink(take_ours ? ours : theirs));
        EXPECT_EQ(s.ok("git_conflicts")["conflicts"], json::array());
        // Taking a side moves only the index entry; the submodule's own checkout stays on s1.
        EXPECT_EQ(trim_nl(s.repo.git({"-C", "sub", "rev-parse", "HEAD"})), s1);

        // Resolved now: neither side is taken again, and the staged commit stays.
        for (const char* again : {"git_checkout_ours", "git_checkout_theirs"})
            expect_error(s.call(again, {{"path", "sub"}}),
                         {"invalid_argument", "path has no conflict: sub", std::nullopt, s.repo_id});
        EXPECT_EQ(test::staged_blob(s.repo, "sub"), gitlink(take_ours ? ours : theirs));
        // Drops the merge and its staged result, so that the second round meets the same conflict
        // afresh.
        s.repo.git({"merge", "--abort"});
    }
}

}  // namespace
}  // namespace lb
