// The stash commands end to end through the larchbow-headless program: saving everything, the
// staged changes only and chosen paths with an untracked file, the list with branches and times,
// and apply, pop and drop with the check that the list has not changed.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace merge_test;

TEST(StashHeadlessProgram, SaveListApplyPopDrop) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.write("[x].txt", "x\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    const std::string id = app.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    const json ok{{"repo_id", id}, {"ok", true}};

    // Everything.
    repo.write("a.txt", "a all\n");
    EXPECT_EQ(app.call_req("git_stash_save", {{"repo_id", id}, {"message", " all "}})["ok"], ok);
    // Staged only: the unstaged change stays.
    repo.write("a.txt", "a staged\n");
    repo.git({"add", "a.txt"});
    repo.write("b.txt", "b unstaged\n");
    EXPECT_EQ(
        app.call_req("git_stash_save", {{"repo_id", id}, {"staged_only", true}, {"message", "staged"}})["ok"],
        ok);
    EXPECT_EQ(repo.read("b.txt"), "b unstaged\n");
    repo.git({"checkout", "--", "b.txt"});
    // Chosen paths with an untracked file; "[x].txt" is a name, not a pattern matching "x.txt".
    repo.write("[x].txt", "x chosen\n");
    repo.write("x.txt", "untracked, not chosen\n");
    repo.write("new.txt", "untracked, chosen\n");
    EXPECT_EQ(app.call_req("git_stash_save", {{"repo_id", id},
                                              {"paths", {"[x].txt", "new.txt"}},
                                              {"include_untracked", true},
                                              {"message", "chosen"}})["ok"],
              ok);
    EXPECT_EQ(repo.read("[x].txt"), "x\n");
    EXPECT_FALSE(fs::exists(repo.path() / "new.txt"));
    EXPECT_EQ(repo.read("x.txt"), "untracked, not chosen\n");
    // Nothing left to stash in the chosen path.
    EXPECT_EQ(test::error_record(app.call_req("git_stash_save", {{"repo_id", id}, {"paths", {"a.txt"}}}))["message"],
              "No local changes to stash");

    auto listed = app.call_req("git_stash_list", {{"repo_id", id}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    const auto& stashes = listed["ok"]["stashes"];
    ASSERT_EQ(stashes.size(), 3u);
    std::vector<std::string> messages;
    for (const auto& e : stashes) {
        messages.push_back(e["message"]);
        EXPECT_EQ(e["branch"], "main");
        EXPECT_GT(e["date"].get<std::int64_t>(), 1'000'000'000'000);
    }
    // The message as sent, its leading blank kept as Git keeps it.
    EXPECT_EQ(messages, (std::vector<std::string>{"On main: chosen", "On main: staged", "On main:  all"}));
    const std::string chosen = stashes[0]["sha"];
    const std::string staged = stashes[1]["sha"];
    const std::string all = stashes[2]["sha"];

    // A list read before a change no longer holds: refused.
    EXPECT_EQ(test::error_record(app.call_req("git_stash_apply",
                                      {{"repo_id", id}, {"index", 0}, {"sha", staged}}))["message"],
              "The stash list changed, refresh and try again");
    EXPECT_EQ(test::error_record(app.call_req("git_stash_pop", {{"repo_id", id}, {"index", 3}}))["message"],
              "No stashes to pop");

    EXPECT_EQ(app.call_req("git_stash_apply", {{"repo_id", id}, {"index", 1}, {"sha", staged}})["ok"], ok);
    EXPECT_EQ(repo.read("a.txt"), "a staged\n");
    repo.git({"checkout", "--", "a.txt"});
    EXPECT_EQ(app.call_req("git_stash_pop", {{"repo_id", id}, {"index", 0}, {"sha", chosen}})["ok"], ok);
    EXPECT_EQ(repo.read("[x].txt"), "x chosen\n");
    EXPECT_EQ(repo.read("new.txt"), "untracked, chosen\n");
    EXPECT_EQ(
        test::error_record(app.call_req(
            "git_stash_drop", {{"repo_id", id}, {"index", 1}, {"sha", all}, {"confirm", false}}))["message"],
        "destructive operation requires confirm: true");
    EXPECT_EQ(app.call_req("git_stash_drop",
                           {{"repo_id", id}, {"index", 1}, {"sha", all}, {"confirm", true}})["ok"],
              ok);

    listed = app.call_req("git_stash_list", {{"repo_id", id}});
    ASSERT_EQ(listed["ok"]["stashes"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["ok"]["stashes"][0]["sha"], staged);
    // The dropped and the popped entries stay reachable under their backups.
    auto backups = app.call_req("git_backup_list", {{"repo_id", id}});
    std::vector<std::string> kept;
    for (const auto& b : backups["ok"]["backups"]) {
        EXPECT_EQ(b["reason"], "stash-drop");
        kept.push_back(b["sha"]);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> want{chosen, all};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want);
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
