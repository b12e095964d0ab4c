// Submodules end to end through the larchbow-headless program, from local bare repositories: one
// added with a branch at a path with a blank, listed with its state, initialised and updated in a
// clone of the superproject, synced, and removed (untracked files refuse it, ignored ones are kept).
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace merge_test;

// Drives the submodule commands through one running program, against real repositories on disk.
// Each stage builds on the last: a library with two commits is cloned bare, added to a
// superproject and committed there, and a clone of that superproject is then initialised and
// updated. Removal comes last, back in the first superproject, since it takes away the submodule
// the earlier stages need.
TEST(SubmoduleHeadlessProgram, AddListInitUpdateSyncRemove) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    test::TempDir bare;
    TempRepo lib;
    lib.write(".gitignore", "*.log\n");
    lib.git({"add", ".gitignore"});
    const std::string first = lib.commit_file("lib.txt", "one\n", "first");
    // "stable" stays at the first commit while the default branch moves on to "two", so the sha
    // and file content checked later show which of them was checked out.
    lib.git({"branch", "stable"});
    lib.commit_file("lib.txt", "two\n", "second");
    test::git_in(bare.path(), {"clone", "-q", "--bare", lib.str(), "lib.git"});
    const std::string url = (bare.path() / "lib.git").string();

    TempRepo super;
    super.commit_file("top.txt", "top\n", "base");
    const std::string id = app.open_repo(super.str());
    ASSERT_FALSE(id.empty());
    const json ok{{"repo_id", id}, {"ok", true}};
    EXPECT_EQ(app.call_req("git_submodule_add", {{"repo_id", id}, {"url", url}, {"path", "vendor lib"}, {"branch", "stable"}})["ok"], ok);
    // The add leaves the gitlink and .gitmodules staged; without this commit the clone below would
    // have no submodule to list.
    super.git({"commit", "-q", "-m", "submodule"});
    const auto list = [&](const std::string& repo_id) {
        return app.call_req("git_submodule_list", {{"repo_id", repo_id}})["ok"]["submodules"];
    };
    EXPECT_EQ(list(id), (json{{{"path", "vendor lib"}, {"sha", first}, {"url", ""}, {"status", "clean"}}}));

    // A clone of the superproject starts with the submodule uninitialised.
    test::TempDir clone_dir;
    test::git_in(clone_dir.path(), {"clone", "-q", super.str(), "clone"});
    const std::string clone_id = app.open_repo((clone_dir.path() / "clone").string());
    ASSERT_FALSE(clone_id.empty());
    EXPECT_EQ(list(clone_id)[0]["status"], "uninitialized");
    EXPECT_EQ(app.call_req("git_submodule_init", {{"repo_id", clone_id}})["ok"]["ok"], true);
    // Checks out the commit the superproject records, hence "one" in lib.txt and not the newer
    // "two".
    EXPECT_EQ(app.call_req("git_submodule_update", {{"repo_id", clone_id}, {"path", "vendor lib"}})["ok"]["ok"], true);
    EXPECT_EQ(list(clone_id)[0], (json{{"path", "vendor lib"}, {"sha", first}, {"url", ""}, {"status", "clean"}}));
    EXPECT_EQ(test::read_bytes(clone_dir.path() / "clone" / "vendor lib" / "lib.txt"), "one\n");
    EXPECT_EQ(app.call_req("git_submodule_sync", {{"repo_id", clone_id}})["ok"]["ok"], true);

    const fs::path sub = super.path() / "vendor lib";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program looks at it.
    std::ofstream(sub / "notes.txt") << "mine\n";
    EXPECT_EQ(test::error_record(app.call_req("git_submodule_remove", {{"repo_id", id}, {"path", "vendor lib"}, {"confirm", true}}))["message"],
              "submodule has uncommitted changes");
    fs::remove(sub / "notes.txt");
    // Matches the "*.log" rule committed in the library, so it doesn't count as an uncommitted
    // change.
    std::ofstream(sub / "build.log") << "ignored\n";
    EXPECT_EQ(app.call_req("git_submodule_remove", {{"repo_id", id}, {"path", "vendor lib"}, {"confirm", true}})["ok"], ok);
    EXPECT_FALSE(fs::exists(sub / "build.log"));
    EXPECT_TRUE(list(id).empty());
    // Git keeps a submodule's repository here, under its name, which defaults to its path; it
    // outlives the removed folder.
    const fs::path kept_in = super.path() / ".git" / "modules" / "vendor lib";
    const auto refs = test::backup_refs(kept_in);
    // One ref after two removal calls: the refused one left no backup.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(test::git_in(kept_in, {"cat-file", "blob", refs[0] + ":build.log"}), "ignored\n");
}

}  // namespace
}  // namespace lb
