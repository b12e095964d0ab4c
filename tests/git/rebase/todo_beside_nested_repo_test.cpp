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
    repo.write(".gitignore", "vendor/\n");
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.git({"switch", "-q", "-c", "up"});
    repo.commit_file("u.txt", "up\n", "up goes on");
    repo.git({"switch", "-q", "main"});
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

TEST(RebaseTodoBesideNestedRepo, ContinueLooksAtTheCommitsStillToReplayWithEitherBackend) {
    // The apply backend (a user's "rebase.backend", which the program's rebase follows too) keeps
    // no todo, but a patch file for each commit. The rebase is the user's own, whose display
    // encoding writes the todo's subjects in Latin-1.
    for (const char* backend : {"merge", "apply"}) {
        SCOPED_TRACE(backend);
        RepoSession s;
        mine_bring_and_take_back(s.repo);
        s.repo.git({"config", "rebase.backend", backend});
        s.repo.git({"switch", "-q", "up"});
        s.repo.commit_file("c.txt", "up\n", "up changes c");
        s.repo.git({"switch", "-q", "main"});
        s.repo.git_result({"-c", "i18n.logOutputEncoding=ISO-8859-1", "rebase", "up"});
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / (std::string("rebase-") + backend)));
        s.repo.write("c.txt", "resolved\n");
        s.repo.git({"add", "c.txt"});
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        const Unchanged before(s);

        expect_error(
            s.call("git_merge_continue"),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / (std::string("rebase-") + backend)));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
}

}  // namespace
}  // namespace lb
