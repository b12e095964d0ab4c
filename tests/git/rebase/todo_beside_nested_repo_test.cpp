// Rebases that write the commits of a todo beside a repository of its own in an ignored folder:
// each commit the todo keeps is written in turn, so one that brings a file where the folder is
// deletes the folder with the repository's history even when a later one takes the file back; a
// commit the todo drops writes nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// The base ignores the folder "vendor/" (a file of that name is tracked like any other); "up" and
// main each change "c.txt". Main then brings a file "vendor" and takes it back. Gives main's three
// commits, oldest first.
std::vector<std::string> mine_bring_and_take_back(TempRepo& repo) {
    ignoring_base_with_up(repo, "vendor/\n");
    std::vector<std::string> mine{repo.commit_file("c.txt", "mine\n", "mine changes c")};
    mine.push_back(repo.commit_file("vendor", "a file\n", "brings vendor, caf\xc3\xa9"));
    repo.git({"rm", "-q", "--", "vendor"});
    repo.git({"commit", "-q", "-m", "takes vendor back"});
    mine.push_back(trim_nl(repo.git({"rev-parse", "HEAD"})));
    return mine;
}

TEST(RebaseTodoBesideNestedRepo, InteractiveRebaseLooksAtTheCommitsTheTodoKeeps) {
    RepoSession s;
    const auto mine = mine_bring_and_take_back(s.repo);
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const Unchanged before(s);
    const auto plan = [&](const char* bringing, const char* taking) {
        return json::array({{{"action", "pick"}, {"sha", mine[0]}},
                            {{"action", bringing}, {"sha", mine[1]}},
                            {{"action", taking}, {"sha", mine[2]}}});
    };

    // Every action but a drop writes the commit that brings the file.
    for (const char* bringing : {"pick", "reword", "edit", "squash", "fixup"}) {
        SCOPED_TRACE(bringing);
        expect_error(
            s.call("git_rebase_interactive", {{"onto", "up"}, {"todo_list", plan(bringing, "drop")}}),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }

    // Dropped, the two write nothing: the rebase goes on beside the repository.
    const auto done = s.ok("git_rebase_interactive", {{"onto", "up"}, {"todo_list", plan("drop", "drop")}});
    EXPECT_TRUE(done.value("completed", false)) << done.dump();
    EXPECT_EQ(s.rev("HEAD~1"), s.rev("up"));
    EXPECT_EQ(s.repo.read("c.txt"), "mine\n");
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

// As `mine_bring_and_take_back`, but the commit that brings "vendor" is main's last.
void mine_bring_last(TempRepo& repo) {
    ignoring_base_with_up(repo, "vendor/\n");
    repo.commit_file("c.txt", "mine\n", "mine changes c");
    repo.commit_file("vendor", "a file\n", "brings vendor, caf\xc3\xa9");
}

TEST(RebaseTodoBesideNestedRepo, ContinueLooksAtTheCommitsStillToReplayWithEitherBackend) {
    // The apply backend (a user's "rebase.backend", which the program's rebase follows too) keeps
    // no todo, but a patch file for each commit. The rebase is the user's own, whose display
    // encoding writes the todo's subjects in Latin-1. The commit that brings "vendor" is one of
    // those still to come, or the last of them.
    const struct {
        const char* name;
        void (*make)(TempRepo&);
    } histories[] = {
        {"brought before the last", [](TempRepo& repo) { mine_bring_and_take_back(repo); }},
        {"brought by the last", mine_bring_last},
    };
    for (const auto& history : histories)
        for (const char* backend : {"merge", "apply"}) {
            SCOPED_TRACE(std::string(backend) + ", " + history.name);
            RepoSession s;
            history.make(s.repo);
            s.repo.git({"config", "rebase.backend", backend});
            s.repo.git({"switch", "-q", "up"});
            s.repo.commit_file("c.txt", "up\n", "up changes c");
            s.repo.git({"switch", "-q", "main"});
            s.repo.git_result({"-c", "i18n.logOutputEncoding=ISO-8859-1", "rebase", "up"});
            ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / (std::string("rebase-") + backend)));
            expect_continue_refused_beside_nested_repo(s, std::string("rebase-") + backend);
        }
}

// Branch "up", made at main, changes "c.txt".
void up_changes_c(TempRepo& repo) {
    repo.git({"switch", "-q", "-c", "up"});
    repo.commit_file("c.txt", "up\n", "up changes c");
    repo.git({"switch", "-q", "main"});
}

// Histories whose rebase onto "up" with "--rebase-merges" (the user's own, or a pull with
// "pull.rebase=merges") stops at a conflict in "c.txt" while "vendor" is no file; the lines still to
// come then put a file "vendor" back, where the ignored folder "vendor/" may have got a repository
// since.
void history_whose_merge_brings_vendor_back(TempRepo& repo) {
    up_changes_c(repo);
    // The todo: the side branch first ("vendor" comes and goes with "reset onto"), then main's
    // commit, which stops; what is left is "merge -C <merge> merge-side".
    repo.git({"switch", "-q", "-c", "side"});
    repo.commit_file("vendor", "a file\n", "side brings vendor");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "mine\n", "mine changes c");
    repo.git({"merge", "-q", "--no-ff", "side", "-m", "merge side"});
}

void history_whose_reset_brings_vendor_back(TempRepo& repo) {
    // Main brings "vendor"; the side branch forks there, takes it back and stops; still to come:
    // "label merge-side", "reset branch-point", a pick and the merge.
    up_changes_c(repo);
    repo.commit_file("vendor", "a file\n", "brings vendor");
    repo.git({"switch", "-q", "-c", "side"});
    repo.git({"rm", "-q", "--", "vendor"});
    repo.commit_file("c.txt", "side\n", "side takes vendor back, changes c");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("m.txt", "m\n", "main goes on");
    repo.git({"merge", "-q", "--no-ff", "side", "-m", "merge side"});
}

// "up" and main both hold X, which brings "vendor", and B, which takes it back; a side branch
// forks at X. Its branch point stays X ("reset <X>", an abbreviated id), which puts "vendor" back.
// With `stops`, another side branch's commit stops before that.
void history_forking_outside_the_rebase(TempRepo& repo, bool stops) {
    repo.commit_file("vendor", "a file\n", "X brings vendor");
    const std::string x = trim_nl(repo.git({"rev-parse", "HEAD"}));
    repo.git({"rm", "-q", "--", "vendor"});
    repo.git({"commit", "-q", "-m", "B takes vendor back"});
    up_changes_c(repo);
    if (stops) {
        repo.git({"switch", "-q", "-c", "side1"});
        repo.commit_file("c.txt", "side1\n", "side1 changes c");
    }
    repo.git({"switch", "-q", "-c", "side2", x});
    repo.commit_file("s2.txt", "s2\n", "side2 adds s2");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("m.txt", "m\n", "mine");
    if (stops) repo.git({"merge", "-q", "--no-ff", "side1", "-m", "merge side1"});
    repo.git({"merge", "-q", "--no-ff", "side2", "-m", "merge side2"});
}

void history_whose_reset_goes_outside_the_rebase(TempRepo& repo) {
    history_forking_outside_the_rebase(repo, true);
}

TEST(RebaseTodoBesideNestedRepo, ContinueLooksAtWhatTheResetsAndMergesOfARebaseOfMergesWrite) {
    const struct {
        const char* name;
        void (*make)(TempRepo&);
    } histories[] = {
        {"merge", history_whose_merge_brings_vendor_back},
        {"reset to a label", history_whose_reset_brings_vendor_back},
        {"reset to a commit outside the rebase", history_whose_reset_goes_outside_the_rebase},
    };
    for (const auto& history : histories) {
        SCOPED_TRACE(history.name);
        RepoSession s;
        s.repo.write(".gitignore", "vendor/\n");
        s.repo.write(".git/info/exclude", "elsewhere/\n");
        s.repo.write("c.txt", "base\n");
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "base"});
        history.make(s.repo);
        s.repo.git_result({"rebase", "--rebase-merges", "up"});
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        ASSERT_FALSE(fs::exists(s.repo.path() / "vendor"));
        expect_continue_refused_beside_nested_repo(s, "rebase-merge");

        // Where nothing the rebase writes is in its way, the repository lets it go on.
        std::error_code moved;
        fs::rename(s.repo.path() / "vendor", s.repo.path() / "elsewhere", moved);
        if (moved) continue;  // gone: the failures above tell
        const auto done = s.ok("git_merge_continue");
        EXPECT_TRUE(done.value("completed", false)) << done.dump();
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "elsewhere/lib"));
    }
}

// A pull that the configuration makes a rebase recreating merges replays the side branch on X,
// whose tree has the file "vendor", and would go through without a stop: the repository made where
// main has none refuses it before anything runs.
TEST(RebaseTodoBesideNestedRepo, PullThatRecreatesMergesLooksAtTheBranchPointsOutsideIt) {
    RepoSession s;
    s.repo.write(".gitignore", "vendor/\n");
    s.repo.write("c.txt", "base\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    history_forking_outside_the_rebase(s.repo, false);
    s.repo.git({"remote", "add", "origin", s.repo.str()});
    s.repo.git({"config", "pull.rebase", "merges"});
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const Unchanged before(s);

    expect_error(s.call("git_pull", {{"remote", "origin"}, {"branch", "up"}}),
                 {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
    before.expect_same(s);
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

}  // namespace
}  // namespace lb
