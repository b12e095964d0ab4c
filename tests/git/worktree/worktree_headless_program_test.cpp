// Worktrees and sparse checkout end to end through the larchbow-headless program: worktrees added
// at relative paths with blanks for a new, an existing, a tag and a remote-only branch, listed,
// locked, unlocked and removed (refused without confirm, refused dirty without force, kept byte for
// byte in the backup when forced); sparse checkout shown, set, re-applied and turned off.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace merge_test;

// The steps build on each other: the four adds fix the order of the listing that the index-based
// checks read, and the removal at the end takes away one of those same worktrees. Moving a step
// changes what the later indexes and counts mean.
TEST(WorktreeHeadlessProgram, AddListLockRemove) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    test::TempDir top;
    // The repository sits one level down, in "repo", so that a path such as "../new wt" lands
    // inside this temporary folder and not beside it.
    const fs::path root = top.path() / "repo";
    fs::create_directories(root);
    test::git_in(root, {"init", "-q"});
    std::ofstream(root / ".gitignore") << "*.log\n";
    std::ofstream(root / "a.txt") << "a\n";
    test::git_in(root, {"add", "-A"});
    test::git_in(root, {"commit", "-q", "-m", "base"});
    test::git_in(root, {"branch", "existing"});
    test::git_in(root, {"tag", "v1"});
    // A separate repository with its own commit, so the tip of "only-there" differs from the local
    // tip and shows which commit the worktree really checked out.
    TempRepo origin;
    origin.commit_file("o.txt", "o\n", "origin");
    origin.git({"branch", "only-there"});
    test::git_in(root, {"remote", "add", "origin", origin.str()});
    // The fetch has to come before the adds: it creates the remote-tracking ref, without which the
    // name "only-there" would mean nothing in this repository.
    test::git_in(root, {"fetch", "-q", "origin"});

    const std::string id = app.open_repo(root.string());
    ASSERT_FALSE(id.empty());
    const json ok{{"repo_id", id}, {"ok", true}};
    // One name of each kind: "fresh" exists nowhere yet, "existing" is a local branch, "v1" a tag,
    // and "only-there" is known through origin alone.
    const std::pair<const char*, const char*> adds[] = {
        {"../new wt", "fresh"}, {"../existing wt", "existing"}, {"../tag wt", "v1"}, {"../remote wt", "only-there"}};
    for (const auto& [path, branch] : adds)
        EXPECT_EQ(app.call_req("git_worktree_add", {{"repo_id", id}, {"path", path}, {"branch", branch}})["ok"], ok)
            << path;

    // Asks the program again on each call, so the checks after a lock or a removal see the new
    // state and not the copy in `listed`.
    const auto list = [&] { return app.call_req("git_worktree_list", {{"repo_id", id}})["ok"]["worktrees"]; };
    auto listed = list();
    ASSERT_EQ(listed.size(), 5u) << listed.dump();
    const std::string tip = trim_nl(test::git_in(root, {"rev-parse", "HEAD"}));
    // Git lists the linked worktrees by name.
    const std::vector<std::pair<std::string, std::string>> want = {
        {fs::canonical(root).string(), "main"},        {"existing wt", "existing"}, {"new wt", "fresh"},
        {"remote wt", "only-there"},                   {"tag wt", ""}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The main entry is already canonical. The others are joined to the temporary folder and
        // resolved, so a symbolic link on the way there does not make equal folders compare as
        // different.
        const std::string path = i == 0 ? want[i].first : fs::canonical(top.path() / want[i].first).string();
        EXPECT_EQ(listed[i]["path"], path);
        EXPECT_EQ(listed[i]["branch"], want[i].second) << listed[i].dump();
        EXPECT_EQ(listed[i]["main"], i == 0);
        EXPECT_FALSE(listed[i]["locked"].get<bool>());
    }
    // The tag was set on the base commit, so its worktree has that commit as head while its branch
    // is empty.
    EXPECT_EQ(listed[4]["head"], tip);
    EXPECT_EQ(listed[3]["head"], trim_nl(origin.git({"rev-parse", "only-there"})));

    EXPECT_EQ(app.call_req("git_worktree_lock", {{"repo_id", id}, {"path", "../new wt"}, {"lock", true}, {"reason", "on a stick"}})["ok"], ok);
    // Index 2 is "new wt" in the name order checked above.
    EXPECT_EQ(list()[2]["lock_reason"], "on a stick");
    EXPECT_EQ(app.call_req("git_worktree_lock", {{"repo_id", id}, {"path", "../new wt"}, {"lock", false}})["ok"], ok);
    EXPECT_FALSE(list()[2]["locked"].get<bool>());

    // Removal: confirm first, Git's refusal of a changed worktree, then a forced one kept whole.
    const fs::path wt = top.path() / "existing wt";
    // One file of each kind that a removal could lose: a tracked edit, an untracked file and one
    // that "*.log" ignores.
    std::ofstream(wt / "a.txt") << "edited\n";
    std::ofstream(wt / "new.txt") << "untracked\n";
    std::ofstream(wt / "cache.log") << "ignored\n";
    // Leaving `confirm` out fails while the request is read, so the error is a plain string and
    // not a record as in the next call.
    EXPECT_EQ(app.call_req("git_worktree_remove", {{"repo_id", id}, {"path", "../existing wt"}})["err"],
              "invalid args `req` for command `git_worktree_remove`: missing field `confirm`");
    const auto refused = test::error_record(
        app.call_req("git_worktree_remove", {{"repo_id", id}, {"path", "../existing wt"}, {"confirm", true}}));
    EXPECT_NE(refused["git_stderr"].get<std::string>().find("contains modified or untracked files"), std::string::npos);
    EXPECT_TRUE(fs::exists(wt / "new.txt"));
    const auto removed = app.call_req("git_worktree_remove",
                                      {{"repo_id", id}, {"path", "../existing wt"}, {"confirm", true}, {"force", true}});
    EXPECT_EQ(removed["ok"], (json{{"repo_id", id}, {"ok", true}, {"ignored_skipped", 0}}));
    EXPECT_FALSE(fs::exists(wt));
    // Read from the main repository, since the worktree is gone. Exactly one ref also shows that
    // the two refused calls left none behind.
    const auto refs = test::backup_refs(root);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(test::git_in(root, {"cat-file", "blob", refs[0] + ":a.txt"}), "edited\n");
    EXPECT_EQ(test::git_in(root, {"cat-file", "blob", refs[0] + ":new.txt"}), "untracked\n");
    EXPECT_EQ(test::git_in(root, {"cat-file", "blob", refs[0] + ":cache.log"}), "ignored\n");
    EXPECT_EQ(list().size(), 4u);
}

TEST(SparseHeadlessProgram, ShowSetReapplyDisable) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    TempRepo repo;
    repo.write(".gitignore", "*.log\n");
    for (const char* d : {"src", "docs", "big"}) repo.write(std::string(d) + "/f.txt", "x\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "tree"});
    // Written after the commit and ignored, so the history has no copy: once the folder goes, the
    // backup is what still holds it.
    repo.write("big/out.log", "ignored\n");
    const std::string id = app.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    const auto status = [&] { return app.call_req("git_sparse_checkout_status", {{"repo_id", id}})["ok"]; };
    EXPECT_EQ(status(), (json{{"repo_id", id}, {"enabled", false}, {"cone", false}, {"paths", json::array()}}));
    // One bad entry refuses the whole request, although "src" beside it is valid.
    EXPECT_EQ(test::error_record(app.call_req("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {"src", "a*"}}}))["message"],
              "invalid sparse checkout path: a*");
    EXPECT_TRUE(app.call_req("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {" ./src/ ", "docs"}}}).contains("ok"));
    // The folders come back in name order, not in the order they were sent.
    EXPECT_EQ(status(), (json{{"repo_id", id}, {"enabled", true}, {"cone", true}, {"paths", {"docs", "src"}}}));
    EXPECT_FALSE(fs::exists(repo.path() / "big"));
    // Counted before the re-apply below, which backs up first and could add a ref.
    const auto refs = backups_named(repo, "sparse-checkout");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_at(repo, refs[0], "big/out.log"), "ignored\n");
    EXPECT_TRUE(app.call_req("git_sparse_checkout_action", {{"repo_id", id}, {"action", "reapply"}}).contains("ok"));
    EXPECT_TRUE(app.call_req("git_sparse_checkout_action", {{"repo_id", id}, {"action", "disable"}}).contains("ok"));
    EXPECT_TRUE(fs::exists(repo.path() / "big" / "f.txt"));
    EXPECT_FALSE(status()["enabled"].get<bool>());
}

}  // namespace
}  // namespace lb
