// The rebase commands end to end through the larchbow-headless program: a plain rebase, one that
// stops at a conflict and is aborted behind a backup, an interactive rebase along a plan read back
// with plain Git, and plans refused before anything changes.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace merge_test;

TEST(RebaseHeadlessProgram, PlainConflictAbortAndInteractive) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    TempRepo repo;
    test::TempDir tools;
    const auto mark = install_failing_editors(repo, tools.path());
    repo.commit_file("base.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "topic"});
    std::vector<std::string> T;
    for (int k = 1; k <= 4; ++k)
        T.push_back(repo.commit_file("t" + std::to_string(k) + ".txt", "t\n", "T" + std::to_string(k)));
    repo.git({"switch", "-q", "main"});
    repo.commit_file("main.txt", "main\n", "main moves on");
    repo.git({"switch", "-q", "topic"});

    const std::string id = app.open_repo(repo.str());

    ASSERT_FALSE(id.empty());
    const json ok{{"repo_id", id}, {"ok", true}};

    // Plain, without conflicts.
    EXPECT_EQ(app.call_req("git_rebase", {{"repo_id", id}, {"onto", "main"}})["ok"], ok);
    EXPECT_EQ(rev(repo, "HEAD~4"), rev(repo, "main"));

    // Plain, stopping at a conflict; then aborted behind a backup.
    repo.git({"switch", "-q", "main"});
    repo.commit_file("t2.txt", "main's t2\n", "main touches t2");
    repo.git({"switch", "-q", "topic"});
    const auto tip = rev(repo, "HEAD");
    auto stopped = test::error_record(app.call_req("git_rebase", {{"repo_id", id}, {"onto", "main"}}));
    EXPECT_EQ(stopped["message"], "git rebase failed");
    EXPECT_EQ(stopped["repo_id"], id);
    auto conflicts = app.call_req("git_conflicts", {{"repo_id", id}});
    EXPECT_EQ(conflicts["ok"], (json{{"repo_id", id}, {"operation", "rebase"}, {"conflicts", {"t2.txt"}}}));
    repo.write("t2.txt", "my half resolution\n");
    EXPECT_EQ(app.call_req("git_rebase_abort", {{"repo_id", id}, {"confirm", true}})["ok"], ok);
    EXPECT_EQ(rev(repo, "HEAD"), tip);
    // Each rebase pinned the branch's tip where it started; the abort's snapshot is the newest.
    auto backups = app.call_req("git_backup_list", {{"repo_id", id}});
    ASSERT_EQ(backups["ok"]["backups"].size(), 3u) << backups.dump();
    EXPECT_EQ(backups["ok"]["backups"][0]["reason"], "rebase-abort");
    EXPECT_EQ(backups["ok"]["backups"][1]["reason"], "rebase");
    EXPECT_EQ(backups["ok"]["backups"][1]["sha"], tip);
    EXPECT_EQ(blob_at(repo, backups["ok"]["backups"][0]["ref_name"], "t2.txt"), "my half resolution\n");

    // Interactive onto the commit before main's last one: a plan that leaves a commit out, one that
    // names a commit outside the range, and one with a broken rule are refused; HEAD stays.
    const std::string onto = rev(repo, "main~1");
    const std::vector<std::string> now = test::lines(repo.git({"rev-list", "--reverse", "main~1..HEAD"}));
    ASSERT_EQ(now.size(), 4u);
    const auto item = [](std::string action, std::string sha, std::optional<std::string> msg = std::nullopt) {
        json j{{"action", std::move(action)}, {"sha", std::move(sha)}};
        if (msg) j["new_message"] = *msg;
        return j;
    };
    const auto refused = [&](const json& plan) {
        return test::error_record(
            app.call_req("git_rebase_interactive", {{"repo_id", id}, {"onto", onto}, {"todo_list", plan}}));
    };
    EXPECT_EQ(refused({item("pick", now[0]), item("pick", now[1]), item("pick", now[2])})["message"],
              "rebase todo leaves out commit " + now[3] + ": list it, or drop it with a \"drop\" item");
    EXPECT_EQ(refused({item("pick", now[0]), item("pick", now[1]), item("pick", now[2]), item("pick", now[3]),
                       item("pick", rev(repo, "main"))})["message"],
              "rebase todo names a commit that is not being rebased: " + rev(repo, "main"));
    EXPECT_EQ(refused({item("squash", now[0]), item("pick", now[1])})["message"],
              "the first kept commit can't be squash or fixup");
    EXPECT_EQ(rev(repo, "HEAD"), tip);

    // Reorder, reword, squash with a new message, fixup and drop.
    const json plan = {item("pick", now[3].substr(0, 7), "fourth, first now"), item("pick", now[0]),
                       item("squash", now[2]), item("drop", now[1])};
    auto done =
        app.call_req("git_rebase_interactive", {{"repo_id", id}, {"onto", onto}, {"todo_list", plan}});
    EXPECT_EQ(done["ok"], (json{{"repo_id", id}, {"ok", true}, {"completed", true}})) << done.dump();
    EXPECT_EQ(repo.git({"log", "--format=%s", onto + "..HEAD"}), "T1\nfourth, first now\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B", "HEAD"}), "T1\n\nT3\n\n");
    EXPECT_EQ(repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD"}), "t1.txt\nt3.txt\n");
    EXPECT_EQ(repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD~1"}), "t4.txt\n");
    EXPECT_FALSE(fs::exists(repo.path() / "t2.txt"));
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
