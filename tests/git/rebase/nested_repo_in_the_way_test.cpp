// Rebases beside a repository of its own in an ignored folder: Git deletes the folder with the
// repository's history where the new base, a replayed commit or the starting point of an abort has a
// file; the command refuses first and changes nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Leaves the file both committed and on disk. The -f is needed because the base ignores "build/",
// and a plain "git add" refuses an ignored path.
void track(TempRepo& repo, const std::string& path, const std::string& message) {
    repo.write(path, "tracked\n");
    repo.git({"add", "-f", "--", path});
    repo.git({"commit", "-q", "-m", message});
}

// Takes the path back in a commit of its own, so history holds a file that the tip no longer has.
// The folder is cleared as well, so a nested repository made later starts from nothing; remove_all
// accepts a folder that is already gone.
void untrack(TempRepo& repo, const std::string& path, const std::string& message) {
    repo.git({"rm", "-q", "-r", "--", path});
    repo.git({"commit", "-q", "-m", message});
    fs::remove_all(repo.path() / "build");
}

// The base ignores "build/"; "up" goes on with "u.txt" (and tracks `on_up` when given).
void base_and_up(TempRepo& repo, const char* on_up = nullptr) {
    ignoring_base_with_up(repo, "build/\n", [&] {
        if (on_up) track(repo, on_up, "up tracks it");
    });
    fs::remove_all(repo.path() / "build");
}

// base_and_up, then "up" and main each change "c.txt": a rebase of main onto "up" stops there.
void both_change_c(TempRepo& repo) {
    // Ends on main with the conflicting commit at its tip. Whatever a test commits next comes
    // after the conflict, and so is still to be replayed when the rebase stops.
    base_and_up(repo);
    repo.git({"switch", "-q", "up"});
    repo.commit_file("c.txt", "up\n", "up changes c");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "mine\n", "mine changes c");
}

TEST(RebaseBesideNestedRepo, RebaseRefusesWhereTheNewBaseOrAReplayedCommitHasAFile) {
    for (const auto& p : kNestedPlaces) {
        for (const bool interactive : {false, true}) {
            // With on_base false the tracked file is in neither the new base nor the tip of main,
            // only in a commit between them. Comparing the two ends would miss it; each replayed
            // commit has to be looked at.
            for (const bool on_base : {true, false}) {
                SCOPED_TRACE(std::string(p.name) + (interactive ? ", interactive" : "") +
                             (on_base ? ", on the new base" : ", in a replayed commit"));
                RepoSession s;
                base_and_up(s.repo, on_base ? p.tracked : nullptr);
                // Replayed: one commit tracks the path, the next one takes it back.
                std::vector<std::string> mine;
                s.repo.commit_file("m.txt", "mine\n", "mine");
                // Collected oldest first, the order the plan must have: one commit when the new
                // base has the file, three when a replayed commit has it.
                mine.push_back(s.rev("HEAD"));
                if (!on_base) {
                    track(s.repo, p.tracked, "tracks it");
                    mine.push_back(s.rev("HEAD"));
                    untrack(s.repo, p.tracked, "takes it back");
                    mine.push_back(s.rev("HEAD"));
                }
                test::make_nested_repo(s.repo.path() / p.nested);
                // Taken after the nested repository is made, so that the setup itself does not
                // count as a change.
                const Unchanged before(s);

                CallResult r;
                if (interactive) {
                    json plan = json::array();
                    for (const auto& c : mine) plan.push_back({{"action", "pick"}, {"sha", c}});
                    r = s.call("git_rebase_interactive", {{"onto", "up"}, {"todo_list", plan}});
                } else {
                    r = s.call("git_rebase", {{"onto", "up"}});
                }
                expect_error(r, {"git_command_failed", test::nested_repo_in_the_way(p.nested), std::nullopt,
                                 s.repo_id});
                before.expect_same(s);
                EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
                EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / p.nested));
            }
        }
    }
}

TEST(RebaseBesideNestedRepo, RebaseGoesOnBesideOnesItLeavesAlone) {
    RepoSession s;
    base_and_up(s.repo);
    s.repo.commit_file("m.txt", "mine\n", "mine");
    test::make_nested_repo(s.repo.path() / "build/deps/lib");
    EXPECT_TRUE(s.ok("git_rebase", {{"onto", "up"}})["ok"].get<bool>());
    // Main has a single commit of its own, so after the rebase its parent must be the tip of "up".
    EXPECT_EQ(s.rev("HEAD~1"), s.rev("up"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
    // A base that is no commit fails as Git fails it.
    const auto e = s.err("git_rebase", {{"onto", "nowhere"}});
    EXPECT_EQ(e["message"], "git rebase failed") << e.dump();
}

TEST(RebaseBesideNestedRepo, RebaseContinueRefusesWhereACommitStillToReplayHasAFile) {
    for (const auto& p : kNestedPlaces) {
        SCOPED_TRACE(p.name);
        RepoSession s;
        both_change_c(s.repo);
        track(s.repo, p.tracked, "tracks it");
        untrack(s.repo, p.tracked, "takes it back");
        // The conflict makes this rebase exit with a failure, which is expected here; the
        // assertion below checks that it really stopped midway.
        s.repo.git_result({"rebase", "up"});
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        // The conflict is resolved and staged first, so the nested repository is the one thing
        // left to stop the continue.
        s.repo.write("c.txt", "resolved\n");
        s.repo.git({"add", "c.txt"});
        // Made only at the stop, so that raw Git's own start of the rebase does not meet it.
        test::make_nested_repo(s.repo.path() / p.nested);
        const std::string head = s.rev("HEAD");
        const auto files = worktree_files(s.repo.path());

        expect_error(s.call("git_merge_continue"),
                     {"git_command_failed", test::nested_repo_in_the_way(p.nested), std::nullopt, s.repo_id});
        EXPECT_EQ(s.rev("HEAD"), head);
        EXPECT_EQ(worktree_files(s.repo.path()), files);
        EXPECT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / p.nested));
    }
}

TEST(RebaseBesideNestedRepo, RebaseAbortRefusesWhereTheStartingPointHasAFile) {
    // During a rebase both commands must refuse in the same way and with the same message.
    for (const char* command : {"git_rebase_abort", "git_merge_abort"}) {
        for (const auto& p : kNestedPlaces) {
            SCOPED_TRACE(std::string(p.name) + ", " + command);
            RepoSession s;
            both_change_c(s.repo);
            // The starting point is main's tip, which has this file, while the stop sits on "up",
            // which lacks it. Going back would therefore write the file where the nested
            // repository now is.
            track(s.repo, p.tracked, "tracks it");
            s.repo.git_result({"rebase", "up"});
            ASSERT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
            ASSERT_FALSE(fs::exists(s.repo.path() / p.tracked));
            // Clears what the checkout may have left of the folder before the nested repository
            // takes its place.
            fs::remove_all(s.repo.path() / "build");
            test::make_nested_repo(s.repo.path() / p.nested);
            const std::string head = s.rev("HEAD");
            const auto files = worktree_files(s.repo.path());

            expect_error(s.call(command, {{"confirm", true}}),
                         {"git_command_failed",
                          "backup before rebase-abort failed, nothing was changed: " +
                              test::nested_repo_in_the_way(p.nested),
                          "", s.repo_id});
            EXPECT_EQ(s.rev("HEAD"), head);
            EXPECT_EQ(worktree_files(s.repo.path()), files);
            EXPECT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
            // The error is reported as a failed backup, so no backup ref may remain from the
            // attempt.
            EXPECT_TRUE(test::backup_refs(s.repo).empty());
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / p.nested));
        }
    }
}

}  // namespace
}  // namespace lb
