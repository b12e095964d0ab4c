// Merges, picks, reverts and aborts beside a repository of its own in an ignored folder: Git takes
// the folder for expendable and deletes it with the repository's history wherever the tree it
// writes has a file; the command refuses first and changes nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// The places every command meets, and one more: a file written inside the repository.
const NestedPlace kInTheWay[] = {
    kNestedPlaces[0],
    kNestedPlaces[1],
    {"a file inside it", "build/lib/notes.txt", "build/lib"},
};

// The base commit ignores "build/"; branch "other" brings `tracked` past the rule; main goes on
// with a commit of its own unless `fast_forward`.
void branch_bringing(RepoSession& s, const std::string& tracked, bool fast_forward) {
    s.repo.commit_file(".gitignore", "build/\n", "base");
    s.repo.git({"switch", "-q", "-c", "other"});
    s.repo.write(tracked, "tracked on other\n");
    s.repo.git({"add", "-f", "--", tracked});
    s.repo.git({"commit", "-q", "-m", "other"});
    s.repo.git({"switch", "-q", "main"});
    fs::remove_all(s.repo.path() / "build");
    if (!fast_forward) s.repo.commit_file("a.txt", "main\n", "main goes on");
}

TEST(MergeBesideNestedRepo, MergeRefusesWhereTheBranchBringsAFile) {
    struct Mode {
        const char* name;
        bool fast_forward, no_ff, squash;
    };
    const Mode modes[] = {{"merge", false, false, false},
                          {"fast-forward", true, false, false},
                          {"no fast-forward", true, true, false},
                          {"squash", false, false, true}};
    for (const auto& c : kInTheWay) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            RepoSession s;
            branch_bringing(s, c.tracked, m.fast_forward);
            test::make_nested_repo(s.repo.path() / c.nested);
            const Unchanged before(s);

            expect_error(
                s.call("git_merge", {{"branch", "other"}, {"no_ff", m.no_ff}, {"squash", m.squash}}),
                {"git_command_failed", test::nested_repo_in_the_way(c.nested), std::nullopt, s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / c.nested));
        }
    }
}

TEST(MergeBesideNestedRepo, MergeGoesOnBesideOnesItLeavesAlone) {
    // The branch still has "vendor" as a file, where main put an ignored folder with a repository
    // of its own; the branch never changed it since the two parted, so the merge leaves it alone.
    RepoSession s;
    s.repo.commit_file("vendor", "a file once\n", "base");
    s.repo.git({"switch", "-q", "-c", "other"});
    s.repo.commit_file("src/new.c", "new on other\n", "other");
    s.repo.git({"switch", "-q", "main"});
    s.repo.git({"rm", "-q", "vendor"});
    s.repo.commit_file(".gitignore", "build/\nvendor/\n", "vendor and build are ignored");
    test::make_nested_repo(s.repo.path() / "build/deps/lib");
    test::make_nested_repo(s.repo.path() / "vendor/lib");

    EXPECT_TRUE(s.ok("git_merge", {{"branch", "other"}})["completed"].get<bool>());
    EXPECT_EQ(s.repo.read("src/new.c"), "new on other\n");
    EXPECT_EQ(s.rev("HEAD^2"), s.rev("other"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

TEST(MergeBesideNestedRepo, MergeOfNoCommitIsGitsOwnFailure) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "base");
    const auto e = s.err("git_merge", {{"branch", "nowhere"}});
    EXPECT_EQ(e["message"], "git merge failed") << e.dump();
    EXPECT_NE(e["git_stderr"].get<std::string>().find("nowhere"), std::string::npos) << e.dump();
}

TEST(MergeBesideNestedRepo, CherryPickAndRevertRefuseWhereTheCommitWritesAFile) {
    for (const auto& c : kInTheWay) {
        SCOPED_TRACE(c.name);
        {
            RepoSession s;
            branch_bringing(s, c.tracked, false);
            test::make_nested_repo(s.repo.path() / c.nested);
            const Unchanged before(s);
            expect_error(
                s.call("git_cherry_pick", {{"sha", s.rev("other")}, {"confirm", true}}),
                {"git_command_failed", test::nested_repo_in_the_way(c.nested), std::nullopt, s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / c.nested));
        }
        {
            // The revert of the commit that stopped tracking the path brings it back.
            RepoSession s;
            s.repo.commit_file(".gitignore", "build/\n", "base");
            s.repo.write(c.tracked, "tracked once\n");
            s.repo.git({"add", "-f", "--", c.tracked});
            s.repo.git({"commit", "-q", "-m", "tracks it"});
            s.repo.git({"rm", "-q", "--", c.tracked});
            s.repo.git({"commit", "-q", "-m", "untracks it"});
            const std::string untracking = s.rev("HEAD");
            s.repo.commit_file("a.txt", "a\n", "later");
            test::make_nested_repo(s.repo.path() / c.nested);
            const Unchanged before(s);
            expect_error(
                s.call("git_revert", {{"sha", untracking}, {"confirm", true}}),
                {"git_command_failed", test::nested_repo_in_the_way(c.nested), std::nullopt, s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / c.nested));
        }
    }
}

TEST(MergeBesideNestedRepo, CherryPickLooksAtTheCommitsChangesNotItsWholeTree) {
    // The picked commit comes from a branch that still tracks "vendor" as a file, where main has a
    // repository of its own in an ignored folder; the commit itself changes another file only.
    RepoSession s;
    s.repo.commit_file("vendor", "a file once\n", "tracks vendor");
    s.repo.git({"switch", "-q", "-c", "release"});
    const std::string fix = s.repo.commit_file("fix.txt", "fixed\n", "a fix");
    s.repo.git({"switch", "-q", "main"});
    s.repo.git({"rm", "-q", "vendor"});
    s.repo.commit_file(".gitignore", "vendor/\n", "vendor is ignored");
    test::make_nested_repo(s.repo.path() / "vendor/lib");

    EXPECT_TRUE(s.ok("git_cherry_pick", {{"sha", fix}, {"confirm", true}})["ok"].get<bool>());
    EXPECT_EQ(s.repo.read("fix.txt"), "fixed\n");
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    // A pick of a commit that is no commit fails as Git fails it.
    const auto e = s.err("git_cherry_pick", {{"sha", "nowhere"}, {"confirm", true}});
    EXPECT_EQ(e["message"], "git cherry-pick failed") << e.dump();
}

TEST(MergeBesideNestedRepo, AbortRefusesWhereHeadHasTheFileBack) {
    // HEAD tracks the path; the other side deletes it and stops on a conflict elsewhere; meanwhile
    // a repository of its own appears in the ignored folder of that name.
    struct Op {
        const char* command;  // what stops
        const char* backup;
    };
    const Op ops[] = {{"merge", "merge-abort"}, {"cherry-pick", "cherry-pick-abort"}};
    for (const auto& c : kInTheWay) {
        for (const auto& op : ops) {
            SCOPED_TRACE(std::string(c.name) + ", " + op.command);
            RepoSession s;
            s.repo.write(".gitignore", "build/\n");
            s.repo.write("c.txt", "base\n");
            s.repo.write(c.tracked, "tracked\n");
            s.repo.git({"add", "-f", "--", ".gitignore", "c.txt", c.tracked});
            s.repo.git({"commit", "-q", "-m", "base"});
            s.repo.git({"switch", "-q", "-c", "other"});
            s.repo.git({"rm", "-q", "--", c.tracked});
            s.repo.commit_file("c.txt", "theirs\n", "theirs");
            s.repo.git({"switch", "-q", "main"});
            s.repo.commit_file("c.txt", "ours\n", "ours");
            s.repo.git_result({op.command, "other"});
            ASSERT_FALSE(fs::exists(s.repo.path() / c.tracked));
            fs::remove_all(s.repo.path() / "build");
            test::make_nested_repo(s.repo.path() / c.nested);
            const Unchanged before(s);

            expect_error(s.call("git_merge_abort", {{"confirm", true}}),
                         {"git_command_failed",
                          "backup before " + std::string(op.backup) +
                              " failed, nothing was changed: " + test::nested_repo_in_the_way(c.nested),
                          "", s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / c.nested));
            EXPECT_TRUE(test::backup_refs(s.repo).empty());
            EXPECT_EQ(s.ok("git_conflicts", {})["conflicts"], json::array({"c.txt"}));
        }
    }
}

}  // namespace
}  // namespace lb
