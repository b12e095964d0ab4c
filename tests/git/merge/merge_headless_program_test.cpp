// The merge area end to end through the larchbow-headless program: a conflicted merge resolved
// and continued, a cherry-pick stopped and aborted, a hard reset behind its backup.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace merge_test;

// Each part starts from what the one before left, so the order matters: the pick conflicts with
// what the merge brought in, and the backup list at the end holds the entries of all the parts.
// The program is driven by requests, while the repository is prepared and checked with Git
// directly.
TEST(MergeHeadlessProgram, MergeResolveContinueThenPickAbortAndHardReset) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    TempRepo repo;
    diverge(repo, {"a.txt", "ä b.txt"});
    // Kept from before the merge: it is later expected as the merge commit's first parent, and
    // serves as the start of branch other and the target of the hard reset.
    const auto main_tip = trim_nl(repo.git({"rev-parse", "HEAD"}));

    const std::string id = app.open_repo(repo.str());

    ASSERT_FALSE(id.empty());

    auto merged = app.call_req("git_merge", {{"repo_id", id}, {"branch", "side"}});
    EXPECT_EQ(merged["ok"], (json{{"repo_id", id},
                                  {"ok", true},
                                  {"completed", false},
                                  {"conflicts", {"a.txt", "ä b.txt"}},
                                  {"squashed", false},
                                  {"squash_message", nullptr}}))
        << merged.dump();
    // Both paths are still unmerged, so going on is refused, and the merge stays open for the
    // steps below.
    EXPECT_EQ(test::error_record(app.call_req("git_merge_continue", {{"repo_id", id}}))["code"], "merge_conflicts");
    for (const auto& path : merged["ok"]["conflicts"]) {
        // Taking theirs also stages the path, which is why the continue below succeeds without a
        // separate add. Each call saves a backup, hence the two "accept-theirs" entries at the
        // end.
        auto taken = app.call_req("git_checkout_theirs", {{"repo_id", id}, {"path", path}});
        EXPECT_EQ(taken["ok"], (json{{"repo_id", id}, {"ok", true}})) << taken.dump();
    }
    auto cont = app.call_req("git_merge_continue", {{"repo_id", id}});
    EXPECT_EQ(cont["ok"],
              (json{{"repo_id", id}, {"ok", true}, {"completed", true}, {"finished_rebase", nullptr}}))
        << cont.dump();
    EXPECT_EQ(trim_nl(repo.git({"rev-parse", "HEAD^1"})), main_tip);
    EXPECT_EQ(repo.read("ä b.txt"), theirs_text("ä b.txt"));

    // A cherry-pick that stops, listed, then given up behind a backup.
    repo.git({"switch", "-q", "-c", "other", main_tip});
    repo.write("a.txt", "other a\n");
    repo.git({"commit", "-q", "-a", "-m", "other"});
    const auto other = trim_nl(repo.git({"rev-parse", "HEAD"}));
    repo.git({"switch", "-q", "main"});
    const auto merge_commit = trim_nl(repo.git({"rev-parse", "HEAD"}));
    auto picked = app.call_req("git_cherry_pick", {{"repo_id", id}, {"sha", other}, {"confirm", true}});
    // A stopped pick is answered as an error, unlike a stopped merge, which is ok with completed
    // false.
    EXPECT_EQ(test::error_record(picked)["message"], "git cherry-pick failed");
    auto listed = app.call_req("git_conflicts", {{"repo_id", id}});
    EXPECT_EQ(listed["ok"], (json{{"repo_id", id}, {"operation", "cherry_pick"}, {"conflicts", {"a.txt"}}}));
    // Written to the working tree but not staged; after the abort this text is left only in the
    // backup read at the end.
    repo.write("a.txt", "my resolution\n");
    auto aborted = app.call_req("git_merge_abort", {{"repo_id", id}, {"confirm", true}});
    EXPECT_EQ(aborted["ok"], (json{{"repo_id", id}, {"ok", true}})) << aborted.dump();
    EXPECT_EQ(repo.read("a.txt"), theirs_text("a.txt"));
    EXPECT_EQ(trim_nl(repo.git({"rev-parse", "HEAD"})), merge_commit);

    // A hard reset: refused without confirm, then behind its backup.
    repo.write("a.txt", "uncommitted\n");
    EXPECT_EQ(test::error_record(app.call_req("git_reset",
                                      {{"repo_id", id}, {"mode", "hard"}, {"confirm", false}}))["message"],
              "destructive operation requires confirm: true");
    auto reset = app.call_req("git_reset",
                              {{"repo_id", id}, {"mode", "hard"}, {"target", main_tip}, {"confirm", true}});
    EXPECT_EQ(reset["ok"], (json{{"repo_id", id}, {"ok", true}})) << reset.dump();
    EXPECT_EQ(trim_nl(repo.git({"rev-parse", "HEAD"})), main_tip);

    auto backups = app.call_req("git_backup_list", {{"repo_id", id}});
    ASSERT_TRUE(backups.contains("ok")) << backups.dump();
    std::vector<std::string> reasons;
    // The list comes newest first, so index 0 is the reset and index 1 the abort when the refs are
    // read below.
    for (const auto& b : backups["ok"]["backups"]) reasons.push_back(b["reason"]);
    // The pick pinned the branch's tip where it started.
    EXPECT_EQ(reasons, (std::vector<std::string>{"reset-hard", "cherry-pick-abort", "cherry-pick",
                                                 "accept-theirs", "accept-theirs"}));
    const std::string reset_ref = backups["ok"]["backups"][0]["ref_name"];
    EXPECT_EQ(blob_at(repo, reset_ref, "a.txt"), "uncommitted\n");
    const std::string abort_ref = backups["ok"]["backups"][1]["ref_name"];
    EXPECT_EQ(blob_at(repo, abort_ref, "a.txt"), "my resolution\n");
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
