// Discarding, taking a side of a conflict, stashing, switching while discarding changes, deleting a
// file and discarding lines beside a repository of the user's own. Git's checkout of one path (and
// the reset of a stash, and a forced switch) deletes a folder that has taken a tracked file's place
// with everything in it, a repository's history included, and Git's stash of untracked files saves a
// bare repository's files but not its empty folders; a snapshot's "add" of a path passes over a file
// inside a repository of its own without a word. Each command either refuses and changes nothing, or
// goes on with every file it changes in its backup.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// How the file "vendor" that a folder has taken the place of came into the index.
enum class VendorEntry { Committed, StagedNew, RenameTarget, Conflicted };

// The repository with "vendor" in the index as `entry` says, then the file gone and a repository of
// the user's own at `nested` ("vendor" itself or a folder in it); "vendor/" is ignored with
// `ignored`.
void vendor_replaced_by_repo(test::TempRepo& repo, VendorEntry entry, const std::string& nested,
                             bool ignored) {
    repo.commit_file(".gitignore", ignored ? "vendor/\n" : "*.log\n", "base");
    switch (entry) {
        case VendorEntry::Committed:
            repo.commit_file("vendor", "committed\n", "vendor");
            break;
        case VendorEntry::StagedNew:
            repo.write("vendor", "staged\n");
            repo.git({"add", "--", "vendor"});
            break;
        case VendorEntry::RenameTarget:
            repo.commit_file("old.txt", "moved\n", "old");
            repo.git({"mv", "--", "old.txt", "vendor"});
            break;
        case VendorEntry::Conflicted:
            diverge(repo, {"vendor"});
            EXPECT_NE(test::run(repo.path(), {"git", "merge", "-q", "side"}).exit_code, 0);
            break;
    }
    fs::remove(repo.path() / "vendor");
    test::make_nested_repo(repo.path() / nested);
    // Its sample hooks only lengthen what a failing comparison prints.
    fs::remove_all(repo.path() / nested / ".git/hooks");
}

TEST(OwnRepositoryInPlaceOfAFile, PuttingTheFileBackRefuses) {
    struct Command {
        const char* name;
        json req;
        bool stash = false;
        std::string_view backup_op = {};  // the refusal comes as that backup's failure
    };
    const Command discard{"git_discard", {{"paths", {"vendor"}}, {"confirm", true}}};
    struct Row {
        const char* what;
        VendorEntry entry;
        std::vector<Command> commands;
    };
    const Row rows[] = {
        // A stash of the whole working tree and a hard reset put HEAD's file back.
        {"a deleted tracked file",
         VendorEntry::Committed,
         {discard,
          {"git_stash_save", json::object(), true},
          {"git_stash_save", {{"include_untracked", true}}, true},
          {"git_reset", {{"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}}, false, "reset-hard"},
          // So does a switch that discards changes, detached or to a branch, new or not: Git's
          // forced checkout puts back what only the working tree changed.
          {"git_checkout", {{"ref", "main"}, {"force", true}, {"confirm", true}}},
          {"git_checkout", {{"ref", "HEAD"}, {"detach", true}, {"force", true}, {"confirm", true}}},
          {"git_branch_create", {{"name", "fresh"}, {"checkout", true}, {"force", true}, {"confirm", true}}},
          {"git_branch_create",
           {{"name", "fresh"},
            {"start_point", "main"},
            {"checkout", true},
            {"force", true},
            {"confirm", true}}}}},
        {"a staged new file", VendorEntry::StagedNew, {discard}},
        {"a rename's target", VendorEntry::RenameTarget, {discard}},
        {"a conflicted file",
         VendorEntry::Conflicted,
         {{"git_checkout_ours", {{"path", "vendor"}}},
          {"git_checkout_theirs", {{"path", "vendor"}}},
          {"git_checkout_ours", {{"path", "vendor"}, {"stage", false}}},
          {"git_checkout_theirs", {{"path", "vendor"}, {"stage", false}}}}},
    };
    for (const auto& row : rows) {
        for (const std::string nested : {"vendor", "vendor/lib"}) {
            for (const bool ignored : {false, true}) {
                SCOPED_TRACE(std::string(row.what) + ", a repository at " + nested +
                             (ignored ? ", ignored" : ", untracked"));
                RepoSession s;
                vendor_replaced_by_repo(s.repo, row.entry, nested, ignored);
                const Unchanged before(s);
                // Each refusal changes nothing, so the commands share the repository.
                for (const auto& c : row.commands) {
                    SCOPED_TRACE(std::string(c.name) + " " + c.req.dump());
                    // A repository in the file's own place reads as a submodule's change, which a
                    // stash leaves: then there is nothing to stash.
                    const bool nothing = c.stash && nested == "vendor";
                    std::string message =
                        nothing ? "No local changes to stash" : test::nested_repo_in_the_way(nested);
                    std::optional<std::string_view> git_stderr;
                    if (!c.backup_op.empty()) {
                        message = "backup before " + std::string(c.backup_op) +
                                  " failed, nothing was changed: " + message;
                        git_stderr = "";
                    }
                    expect_error(s.call(c.name, c.req), {nothing ? "invalid_argument" : "git_command_failed",
                                                         message, git_stderr, s.repo_id});
                    before.expect_same(s);
                    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / nested));
                }
                EXPECT_TRUE(test::backup_refs(s.repo).empty());
                EXPECT_EQ(s.repo.git({"stash", "list"}), "");
            }
        }
    }
}

TEST(OwnRepositoryInPlaceOfAFile, PlainFilesInTheFolderGoIntoTheBackup) {
    // No repository in the folder: Git's checkout deletes its files, and the backup holds them.
    for (const auto entry : {VendorEntry::Committed, VendorEntry::Conflicted}) {
        RepoSession s;
        vendor_replaced_by_repo(s.repo, entry, "vendor/lib", false);
        fs::remove_all(s.repo.path() / "vendor/lib/.git");
        const std::string command = entry == VendorEntry::Committed ? "git_discard" : "git_checkout_theirs";
        SCOPED_TRACE(command);
        const json req = entry == VendorEntry::Committed ? json{{"paths", {"vendor"}}, {"confirm", true}}
                                                         : json{{"path", "vendor"}};
        EXPECT_TRUE(s.ok(command, req)["ok"].get<bool>());
        EXPECT_EQ(s.repo.read("vendor"),
                  entry == VendorEntry::Committed ? "committed\n" : theirs_text("vendor"));
        const auto refs = test::backup_refs(s.repo);
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(blob_at(s.repo, refs[0], "vendor/lib/src/x.c"), "nested, committed\n");
    }
}

// A file "inner/w.c" of a repository of the user's own at "inner" (ignored with `ignored`), edited
// since its commit.
void edited_file_in_own_repo(test::TempRepo& repo, bool ignored) {
    repo.commit_file(".gitignore", ignored ? "inner/\n" : "*.log\n", "base");
    test::make_nested_repo(repo.path() / "inner", "w.c", "kept\n");
    repo.write("inner/w.c", "kept\nedited\n");
}

TEST(FileInOwnRepository, DeletingItOrDiscardingItsLinesKeepsItInTheBackup) {
    const std::string patch =
        "diff --git a/inner/w.c b/inner/w.c\n--- a/inner/w.c\n+++ b/inner/w.c\n@@ -1 +1,2 @@\n "
        "kept\n+edited\n";
    struct Row {
        const char* command;
        json req;
        const char* op;
        const char* after;  // the file's bytes after the command, or nullptr when it is gone
    };
    const Row rows[] = {
        {"fs_delete_repo_file", {{"path", "inner/w.c"}}, "delete-file", nullptr},
        {"git_apply_lines",
         {{"path", "inner/w.c"}, {"patch", patch}, {"reverse", true}, {"worktree", true}, {"confirm", true}},
         "discard-lines",
         "kept\n"},
    };
    for (const auto& row : rows) {
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(row.command) + (ignored ? ", ignored" : ", untracked"));
            RepoSession s;
            edited_file_in_own_repo(s.repo, ignored);
            EXPECT_TRUE(s.ok(row.command, row.req)["ok"].get<bool>());
            if (row.after) {
                EXPECT_EQ(s.repo.read("inner/w.c"), row.after);
            } else {
                EXPECT_FALSE(fs::exists(s.repo.path() / "inner/w.c"));
            }
            const auto refs = backups_named(s.repo, row.op);
            ASSERT_EQ(refs.size(), 1u);
            EXPECT_EQ(blob_at(s.repo, refs[0], "inner/w.c"), "kept\nedited\n");
            // The snapshot records the file alone, no link to the repository's commit.
            EXPECT_EQ(s.repo.git({"ls-tree", "--name-only", refs[0]}), ".gitignore\ninner\n");
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "inner", "w.c", row.after ? row.after : ""));
            EXPECT_EQ(s.repo.git({"status", "--porcelain", "--ignored"}),
                      ignored ? "!! inner/\n" : "?? inner/\n");
        }
    }
}

// A link in a repository of the user's own goes as the link it is: the backup holds it with a
// link's mode and its target, and what it points at stays.
TEST(FileInOwnRepository, DeletingALinkKeepsTheLinkInTheBackup) {
    RepoSession s;
    edited_file_in_own_repo(s.repo, false);
    fs::create_symlink("w.c", s.repo.path() / "inner/ln");
    EXPECT_TRUE(s.ok("fs_delete_repo_file", {{"path", "inner/ln"}})["ok"].get<bool>());
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.repo.path() / "inner/ln")));
    EXPECT_EQ(s.repo.read("inner/w.c"), "kept\nedited\n");
    const auto refs = backups_named(s.repo, "delete-file");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(s.repo.git({"ls-tree", "--format=%(objectmode) %(path)", refs[0], "--", "inner/ln"}),
              "120000 inner/ln\n");
    EXPECT_EQ(blob_at(s.repo, refs[0], "inner/ln"), "w.c");
}

// A bare repository at `dir` whose references are all packed: its "refs" holds folders only. Its one
// commit is the only copy.
void make_packed_bare_repo(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string git_dir = "--git-dir=" + dir.string();
    test::git_in(dir, {"init", "-q", "--bare", dir.string()});
    const std::string commit = trim_nl(test::git_in(
        dir, {git_dir, "commit-tree", "-m", "only copy", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"}));
    test::git_in(dir, {git_dir, "update-ref", "refs/heads/main", commit});
    test::git_in(dir, {git_dir, "pack-refs", "--all"});
}

bool packed_bare_repo_intact(const fs::path& dir) {
    const auto log = test::run(dir.parent_path(),
                               {"git", "--git-dir=" + dir.string(), "log", "-1", "--format=%s", "main"});
    return log.exit_code == 0 && trim_nl(log.out) == "only copy";
}

TEST(StashOfUntrackedFiles, RefusesWhereItsCleanTakesABareRepository) {
    // Git's stash saves the repository's files but not its empty folders, and its clean deletes
    // them all: popped, the folder is no repository any more.
    struct Place {
        const char* name;
        const char* bare;
        const char* beside;  // an untracked file written too, or ""
        json req;
    };
    const Place places[] = {
        {"in an untracked folder beside its files", "new/b.git", "new/u.txt", {{"include_untracked", true}}},
        {"an untracked folder itself", "b.git", "", {{"include_untracked", true}}},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        RepoSession s;
        s.repo.commit_file("a.txt", "a\n", "a");
        s.repo.write("a.txt", "changed\n");
        make_packed_bare_repo(s.repo.path() / p.bare);
        if (*p.beside) s.repo.write(p.beside, "beside\n");
        const auto files = worktree_files(s.repo.path());

        expect_error(s.call("git_stash_save", p.req),
                     {"git_command_failed",
                      "the nested repository \"" + std::string(p.bare) +
                          "\" would be deleted, and a backup can't keep its history and files; move it out "
                          "of the working tree first",
                      std::nullopt, s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), files);
        EXPECT_EQ(s.repo.git({"stash", "list"}), "");
        EXPECT_TRUE(fs::is_directory(s.repo.path() / p.bare / "refs/heads"));
        EXPECT_TRUE(packed_bare_repo_intact(s.repo.path() / p.bare));
    }
}

TEST(StashOfUntrackedFiles, GoesOnWhereItsCleanLeavesTheBareRepository) {
    // An ignored folder stays; a stash of chosen paths removes their files only, and the folders
    // stay: once popped, the repository is whole again.
    struct Place {
        const char* name;
        const char* ignores;
        json req;
    };
    const Place places[] = {
        {"in an ignored folder", "build/\n", {{"include_untracked", true}}},
        {"outside the paths", "", {{"include_untracked", true}, {"paths", {"new/u.txt"}}}},
        {"in a folder the paths name", "", {{"include_untracked", true}, {"paths", {"new"}}}},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        RepoSession s;
        s.repo.commit_file(".gitignore", p.ignores, "base");
        s.repo.commit_file("a.txt", "a\n", "a");
        s.repo.write("a.txt", "changed\n");
        const std::string bare = *p.ignores ? "build/b.git" : "new/b.git";
        make_packed_bare_repo(s.repo.path() / bare);
        s.repo.write("new/u.txt", "untracked\n");
        EXPECT_TRUE(s.ok("git_stash_save", p.req)["ok"].get<bool>());
        EXPECT_FALSE(fs::exists(s.repo.path() / "new/u.txt"));
        EXPECT_TRUE(s.ok("git_stash_pop", {{"index", 0}, {"sha", s.rev("stash@{0}")}})["ok"].get<bool>());
        EXPECT_EQ(s.repo.read("new/u.txt"), "untracked\n");
        EXPECT_TRUE(packed_bare_repo_intact(s.repo.path() / bare));
    }
}

}  // namespace
}  // namespace lb
