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

// A repository at `rel` whose HEAD a crash emptied, its objects all there: no repository to Git.
void make_damaged_repo(const TempRepo& repo, const std::string& rel) {
    test::make_nested_repo(repo.path() / rel);
    std::ofstream(repo.path() / rel / ".git/HEAD", std::ios::trunc).flush();
}

bool damaged_repo_intact(const TempRepo& repo, const std::string& rel) {
    return fs::is_regular_file(repo.path() / rel / ".git/refs/heads/main") &&
           test::count_files(repo.path() / rel / ".git/objects") >= 3;
}

struct DamagedPlace {
    const char* name;
    const char* ignores;  // .gitignore
    const char* repo;     // where the damaged repository is
    const char* beside;   // an untracked file written too, or ""
};

TEST(StashBesideNestedRepo, SaveWithUntrackedFilesRefusesWhereItsCleanDeletesADamagedRepository) {
    // Git's stash of untracked files removes the untracked folders it saved, with everything Git
    // does not take for a repository in them; what a damaged ".git" holds is in no entry.
    const DamagedPlace places[] = {
        {"in an untracked folder beside its files", "", "new/r", "new/u.txt"},
        {"alone in an untracked folder, its own files gone", "", "only/r", ""},
        {"an untracked folder itself", "", "solo", "other.txt"},
        {"beside an ignored file of the untracked folder", "*.log\n", "new/r", "new/x.log"},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        RepoSession s;
        s.repo.commit_file(".gitignore", p.ignores, "base");
        s.repo.commit_file("a.txt", "a\n", "a");
        s.repo.write("a.txt", "changed\n");
        make_damaged_repo(s.repo, p.repo);
        if (*p.beside) {
            s.repo.write(p.beside, "beside\n");
        } else {
            fs::remove_all(s.repo.path() / p.repo / "src");
        }
        const auto files = worktree_files(s.repo.path());

        expect_error(s.call("git_stash_save", {{"include_untracked", true}}),
                     {"git_command_failed",
                      "the nested repository \"" + std::string(p.repo) +
                          "\" would be deleted, and a backup can't keep its history and files; move it out "
                          "of the working tree first",
                      std::nullopt, s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), files);
        EXPECT_EQ(s.repo.git({"stash", "list"}), "");
        EXPECT_TRUE(damaged_repo_intact(s.repo, p.repo));
    }
}

TEST(StashBesideNestedRepo, SaveGoesOnWhereGitLeavesTheRepositoryAlone) {
    // Git keeps a whole repository, what is ignored, what is tracked, and all of it when the stash
    // takes no untracked files or only chosen paths.
    const DamagedPlace places[] = {
        {"damaged, in an ignored folder", "build/\n", "build/r", "new/u.txt"},
        {"damaged, in an ignored folder of an untracked one", "build/\n", "new/build/r", "new/u.txt"},
        {"damaged, in a tracked folder", "", "a", "a/u.txt"},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        RepoSession s;
        s.repo.commit_file(".gitignore", p.ignores, "base");
        s.repo.commit_file("a/a.txt", "a\n", "a");
        s.repo.write("a/a.txt", "changed\n");
        make_damaged_repo(s.repo, p.repo);
        s.repo.write(p.beside, "beside\n");
        EXPECT_TRUE(s.ok("git_stash_save", {{"include_untracked", true}})["ok"].get<bool>());
        EXPECT_FALSE(fs::exists(s.repo.path() / p.beside));
        EXPECT_TRUE(damaged_repo_intact(s.repo, p.repo));
    }
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "a");
    test::make_nested_repo(s.repo.path() / "new/whole");
    make_damaged_repo(s.repo, "new/r");
    for (const nlohmann::json& req :
         {nlohmann::json{{"include_untracked", true}, {"paths", {"new/u.txt"}}}, nlohmann::json::object()}) {
        s.repo.write("a.txt", "changed\n");
        s.repo.write("new/u.txt", "untracked\n");
        EXPECT_TRUE(s.ok("git_stash_save", req)["ok"].get<bool>()) << req.dump();
        EXPECT_TRUE(damaged_repo_intact(s.repo, "new/r"));
    }
    s.repo.write("new/u.txt", "untracked\n");
    fs::remove_all(s.repo.path() / "new/r");
    EXPECT_TRUE(s.ok("git_stash_save", {{"include_untracked", true}})["ok"].get<bool>());
    EXPECT_FALSE(fs::exists(s.repo.path() / "new/u.txt"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "new/whole"));
}

}  // namespace
}  // namespace lb
