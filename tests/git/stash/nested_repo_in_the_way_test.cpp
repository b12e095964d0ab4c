// Applying and popping a stash entry beside a repository of its own in an ignored folder: Git
// deletes the folder with the repository's history where the entry's tracked changes bring a file;
// the command refuses first, and the entry stays.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

TEST(StashBesideNestedRepo, ApplyAndPopRefuseWhereTheEntryBringsAFile) {
    struct Case {
        const char* name;
        const char* staged;  // a new file the entry holds
        const char* nested;
    };
    const Case cases[] = {
        {"a file in place of the ignored folder that holds it", "build", "build/deps/lib"},
        {"a file in its own place", "build/lib", "build/lib"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"git_stash_apply", "git_stash_pop"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            RepoSession s;
            s.repo.commit_file(".gitignore", "build/\n", "base");
            s.repo.commit_file("a.txt", "a\n", "a");
            s.repo.write("a.txt", "stashed change\n");
            s.repo.write(c.staged, "staged, stashed\n");
            s.repo.git({"add", "-f", "--", c.staged});
            s.repo.git({"stash", "push", "-q"});
            fs::remove_all(s.repo.path() / "build");
            test::make_nested_repo(s.repo.path() / c.nested);
            const std::string entry = s.rev("stash@{0}");
            const auto files = worktree_files(s.repo.path());

            expect_error(
                s.call(command, {{"index", 0}, {"sha", entry}}),
                {"git_command_failed", test::nested_repo_in_the_way(c.nested), std::nullopt, s.repo_id});
            EXPECT_EQ(worktree_files(s.repo.path()), files);
            EXPECT_EQ(s.repo.git({"diff", "--cached", "--name-only"}), "");
            EXPECT_EQ(s.rev("stash@{0}"), entry);
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / c.nested));
        }
    }
}

TEST(StashBesideNestedRepo, ApplyGoesOnBesideOneItLeavesAlone) {
    RepoSession s;
    s.repo.commit_file(".gitignore", "build/\n", "base");
    s.repo.commit_file("a.txt", "a\n", "a");
    s.repo.write("a.txt", "stashed change\n");
    s.repo.git({"stash", "push", "-q"});
    test::make_nested_repo(s.repo.path() / "build/deps/lib");
    EXPECT_TRUE(s.ok("git_stash_pop", {{"index", 0}, {"sha", s.rev("stash@{0}")}})["ok"].get<bool>());
    EXPECT_EQ(s.repo.read("a.txt"), "stashed change\n");
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
}

}  // namespace
}  // namespace lb
