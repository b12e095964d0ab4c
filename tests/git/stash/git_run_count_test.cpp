// How many Git runs a command costs, counted by a Git that writes a line for every run it is asked
// for (LARCHBOW_GIT_PATH names it) in the larchbow-headless program: the status of a detached HEAD
// and the save of a stash read each Git output once; an opening reads HEAD once on a branch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/git/merge/merge_support.h"
#include "tests/support/counted_git.h"

namespace lb {
namespace {

using namespace merge_test;

using test::CountedProgram;

using Runs = std::vector<std::string>;

// The status's own header names a branch; only a detached HEAD (its abbreviated commit) and one
// attached outside refs/heads (which the header calls "(null)") are read again.
TEST(GitRunCount, StatusReadsHeadOnlyWhenItsHeaderNamesNoBranch) {
    CountedProgram counted;
    ASSERT_TRUE(counted.program().running());
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.write("a.txt", "changed\n");
    const std::string id = counted.program().open_repo(repo.str());
    ASSERT_FALSE(id.empty());

    EXPECT_EQ(counted.runs_of("git_status", {{"repo_id", id}}), (Runs{"status"}));
    EXPECT_EQ(counted.answer()["ok"]["branch"], "main");

    repo.git({"switch", "-q", "--detach"});
    EXPECT_EQ(counted.runs_of("git_status", {{"repo_id", id}}), (Runs{"status", "rev-parse"}));
    EXPECT_EQ(counted.answer()["ok"]["branch"],
              "(" + trim_nl(repo.git({"rev-parse", "--short", "HEAD"})) + ")");

    repo.git({"tag", "v1"});
    repo.git({"symbolic-ref", "HEAD", "refs/tags/v1"});
    EXPECT_EQ(counted.runs_of("git_status", {{"repo_id", id}}),
              (Runs{"status", "symbolic-ref", "symbolic-ref"}));
    EXPECT_EQ(counted.answer()["ok"]["branch"], "v1");
}

// The branch text of an opening: one read of HEAD on a branch, and a second run only when HEAD is
// detached (its abbreviated commit) or attached to another reference (Git's short name of it).
TEST(GitRunCount, OpeningReadsHeadOnceOnABranch) {
    CountedProgram counted;
    ASSERT_TRUE(counted.program().running());
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    const auto open = [&] { return counted.runs_of("repo_open", {{"path", repo.str()}}); };

    EXPECT_EQ(open(), (Runs{"symbolic-ref", "rev-parse"}));
    EXPECT_EQ(counted.answer()["ok"]["branch"], "main");
    repo.git({"switch", "-q", "--detach"});
    EXPECT_EQ(open(), (Runs{"symbolic-ref", "rev-parse", "rev-parse"}));
    repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    repo.git({"symbolic-ref", "HEAD", "refs/remotes/origin/main"});
    EXPECT_EQ(open(), (Runs{"symbolic-ref", "symbolic-ref", "rev-parse"}));
    EXPECT_EQ(counted.answer()["ok"]["branch"], "origin/main");
}

// Activating an ordinary repository looks at its files, not Git, for where Git works: its runs are
// an opening's.
TEST(GitRunCount, ActivatingReadsWhatAnOpeningReads) {
    CountedProgram counted;
    ASSERT_TRUE(counted.program().running());
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    const std::string id = counted.program().open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(counted.runs_of("repo_activate", {{"repo_id", id}}), (Runs{"symbolic-ref", "rev-parse"}));
    EXPECT_EQ(counted.answer()["ok"]["branch"], "main");
}

TEST(GitRunCount, StashSaveListsOnceAndLooksUpOnlyForChosenPaths) {
    CountedProgram counted;
    ASSERT_TRUE(counted.program().running());
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    const std::string id = counted.program().open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    const auto save = [&](json req) {
        req["repo_id"] = id;
        return counted.runs_of("git_stash_save", req);
    };

    // The decision needs every kind of change: unstaged only, then untracked only. What the stash
    // puts back from HEAD is listed once, for a repository of the user's own in its way.
    repo.write("a.txt", "changed\n");
    EXPECT_EQ(save({}), (Runs{"status", "diff-index", "stash"}));
    EXPECT_TRUE(counted.answer().contains("ok")) << counted.answer().dump();
    // With untracked files, the untracked folders the stash cleans away are listed once and looked
    // into for a damaged ".git" first.
    repo.write("new.txt", "untracked\n");
    EXPECT_EQ(save({{"include_untracked", true}}), (Runs{"status", "ls-files", "diff-index", "stash"}));
    EXPECT_TRUE(counted.answer().contains("ok")) << counted.answer().dump();
    // Nothing to save: the one listing refuses.
    EXPECT_EQ(save({}), (Runs{"status"}));
    EXPECT_TRUE(counted.answer().contains("err")) << counted.answer().dump();
    // Chosen paths: no listing; the stash reference before and after tells whether Git saved.
    repo.write("a.txt", "changed again\n");
    EXPECT_EQ(save({{"paths", {"a.txt"}}}), (Runs{"rev-parse", "stash", "rev-parse"}));
    EXPECT_TRUE(counted.answer().contains("ok")) << counted.answer().dump();
    EXPECT_EQ(test::lines(repo.git({"stash", "list", "--format=%gs"})).size(), 3u);
}

}  // namespace
}  // namespace lb
