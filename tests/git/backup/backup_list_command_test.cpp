// git_backup_list through the real dispatcher, on snapshots and pins of real repositories.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "src/git/backup/backup.h"
#include "src/git/backup/backup_list.h"
#include "src/git/process/repo_handle.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using lb::test::expect_error;
using lb::test::read_bytes;
using lb::test::register_repo_in;
using lb::test::RepoSession;
using lb::test::TempRepo;
using lb::test::trim_nl;

// Makes snapshots and pins in temporary repositories, then reads them back as JSON through
// git_backup_list, or through list_backups where a size cap has to be passed. A RepoSession holds
// one repository together with the repo_id it answers under, so a test changes the repository
// first and asks for the list afterwards. Entries are checked by position, newest first, which
// makes the order in which a test creates its backups part of what it expects. tree_bytes and
// files_of turn folders and file lists into maps, so those comparisons do not depend on order.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every regular file below `root` (outside .git), by relative path, with its bytes.
std::map<std::string, std::string> tree_bytes(const fs::path& root) {
    std::map<std::string, std::string> files;
    // The iterator is stepped by hand because disable_recursion_pending is a member of the
    // iterator, which a range-based for loop would hide.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Matches both forms of .git: the folder of a main repository and the small file in a
        // linked worktree. Without the skip, a restored worktree could not compare equal to the
        // tree it came from.
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        // Keys are relative to the root, so trees in two different folders can be compared
        // directly.
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = read_bytes(it->path());
    }
    return files;
}

// Reduces an entry's file list to path and status. A path listed twice would collapse into one
// key, so tests that care about duplicates check the size of the array themselves.
std::map<std::string, std::string> files_of(const json& entry) {
    std::map<std::string, std::string> m;
    for (const auto& f : entry["files"]) {
        EXPECT_TRUE(f.contains("lossy"));
        m[f["path"].get<std::string>()] = f["status"].get<std::string>();
    }
    return m;
}

// The repository has a commit but no backup. The answer must still carry the backups key with an
// empty array.
TEST(GitBackupList, EmptyRepositoryListsNothing) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "a");
    EXPECT_EQ(s.ok("git_backup_list"), json::parse(R"({"repo_id":")" + s.repo_id + R"(","backups":[]})"));
}

TEST(GitBackupList, DirtyTreeSnapshotListedAndRestoredByteForByte) {
    RepoSession s;
    TempRepo& repo = s.repo;
    // These patterns make .env and run.log ignored files. Both must still reach the snapshot, as
    // the expected list below shows.
    repo.write(".gitignore", ".env\n*.log\n");
    repo.write("staged.txt", "s1\n");
    repo.write("unstaged.txt", "u1\n");
    repo.write("exec.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(repo.path() / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
    repo.git({"add", "-A"});
    repo.commit_file("c.txt", "base\n", "base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_file("c.txt", "theirs\n", "theirs");
    repo.git({"checkout", "-q", "main"});
    repo.commit_file("c.txt", "ours\n", "ours");
    // Both branches changed c.txt from the same base, so the merge has to fail. A merge that
    // succeeded would leave no conflict and the rest of the test would check an easier state.
    ASSERT_NE(repo.git_result({"merge", "-q", "other"}).exit_code, 0);  // conflicted index
    repo.write("staged.txt", "s2\n");
    repo.git({"add", "staged.txt"});
    // CRLF and a byte that is not valid UTF-8 show up any line ending or encoding conversion on
    // the way into the snapshot.
    repo.write("unstaged.txt", "u2 with\r\ncrlf and \xff bytes\n");
    repo.write("new dir/untracked.txt", "n\n");
    repo.write(".env", "TOKEN=abc\n");
    repo.write("run.log", "small ignored log\n");
    // Both records are taken after the last edit and before the backup, since they are what the
    // restored tree and the untouched index are compared with.
    const auto before = tree_bytes(repo.path());
    const std::string index_before = read_bytes(repo.path() / ".git/index");

    const std::string& id = s.repo_id;
    // Lower bound for the snapshot's time, so it must be read before the backup starts.
    const std::int64_t t0 = now_ms();
    auto snap = take_safety_backup(repo.path(), "merge-abort");
    ASSERT_TRUE(snap) << snap.error().message;
    ASSERT_TRUE(snap->has_value());
    std::string head = trim_nl(repo.git({"rev-parse", "HEAD"}));
    // The slash in the reason cannot stay in the one-part slug: feature/x is read back as
    // feature-x below.
    auto pin = pin_backup_ref(repo.path(), head, "branch-delete-feature/x");
    ASSERT_TRUE(pin) << pin.error().message;
    // Taking the snapshot must leave the user's index byte for byte as it was, with its conflict
    // entries and the staged change.
    EXPECT_EQ(read_bytes(repo.path() / ".git/index"), index_before);

    json out = s.ok("git_backup_list");
    EXPECT_EQ(out["repo_id"], id);
    ASSERT_EQ(out["backups"].size(), 2u);
    // The pin was made after the snapshot, so it comes first.
    const json& newest = out["backups"][0];
    const json& snapshot = out["backups"][1];
    EXPECT_EQ(newest["ref_name"], *pin);
    EXPECT_EQ(newest["kind"], "pinned");
    EXPECT_EQ(newest["reason"], "branch-delete-feature-x");
    EXPECT_TRUE(newest["worktree"].is_null());
    EXPECT_EQ(newest["sha"], head);

    EXPECT_EQ(snapshot["ref_name"], **snap);
    EXPECT_EQ(snapshot["kind"], "snapshot");
    EXPECT_EQ(snapshot["reason"], "merge-abort");
    EXPECT_TRUE(snapshot["worktree"].is_null());
    EXPECT_GE(snapshot["timestamp"].get<std::int64_t>(), t0);
    EXPECT_LE(snapshot["timestamp"].get<std::int64_t>(), newest["timestamp"].get<std::int64_t>());
    EXPECT_EQ(snapshot["sha"], trim_nl(repo.git({"rev-parse", **snap})));
    // Statuses are relative to HEAD: c.txt is M because the failed merge rewrote it, while the
    // untracked and ignored files are A. The unchanged .gitignore and exec.sh must not appear.
    std::map<std::string, std::string> expect_files = {
        {"c.txt", "M"}, {"staged.txt", "M"}, {"unstaged.txt", "M"}, {"new dir/untracked.txt", "A"},
        {".env", "A"},  {"run.log", "A"},
    };
    EXPECT_EQ(files_of(snapshot), expect_files);

    // Restoring the snapshot commit with plain Git gives back every byte (and the exec bit).
    lb::test::TempDir restore_parent;
    fs::path restored = restore_parent.path() / "restored";
    repo.git({"worktree", "add", "-q", "--detach", restored.string(), snapshot["sha"].get<std::string>()});
    auto after = tree_bytes(restored);
    after.erase(".git");
    EXPECT_EQ(after, before);
    // tree_bytes compares only contents, so the exec bit needs its own check.
    EXPECT_NE(fs::status(restored / "exec.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The index commit is not made while the index holds a conflict; the base is HEAD.
    EXPECT_EQ(trim_nl(repo.git({"rev-parse", snapshot["sha"].get<std::string>() + "^1"})), head);
}

TEST(GitBackupList, SharedCommitListedOnceAndWorktreeReadBack) {
    RepoSession s;
    TempRepo& repo = s.repo;
    // Keeps the commit from before the move, where a.txt still exists. The linked worktree is
    // checked out there, which is why its edit is listed as M on a.txt.
    std::string c = repo.commit_file("a.txt", "a\n", "a");
    repo.git({"mv", "a.txt", "b.txt"});
    repo.git({"commit", "-q", "-m", "move"});
    std::string moved = trim_nl(repo.git({"rev-parse", "HEAD"}));
    ASSERT_TRUE(pin_backup_ref(repo.path(), moved, "stash-drop"));
    // Pinning the same commit for the same reason again must give a second reference, not replace
    // the first.
    ASSERT_TRUE(pin_backup_ref(repo.path(), moved, "stash-drop"));
    // a snapshot taken in a linked worktree records that folder
    lb::test::TempDir parent;
    fs::path wt = parent.path() / "wt";
    repo.git({"worktree", "add", "-q", "--detach", wt.string(), c});
    { std::ofstream(wt / "a.txt") << "edited in worktree\n"; }
    auto snap = create_backup_snapshot(wt, "worktree-remove", std::nullopt, wt.string());
    ASSERT_TRUE(snap) << snap.error().message;
    ASSERT_TRUE(snap->ref_name);

    // The session asks through the main repository. The worktree's snapshot is found as well
    // because linked worktrees share these references.
    json out = s.ok("git_backup_list");
    ASSERT_EQ(out["backups"].size(), 3u);
    EXPECT_EQ(out["backups"][0]["ref_name"], *snap->ref_name);
    EXPECT_EQ(out["backups"][0]["worktree"], wt.string());
    EXPECT_EQ(files_of(out["backups"][0]), (std::map<std::string, std::string>{{"a.txt", "M"}}));
    // Both pins point at the same commit, so each entry must get that commit's files, and the move
    // must be one R under the new path rather than a D and an A.
    for (int i = 1; i < 3; ++i) {
        const json& e = out["backups"][i];
        EXPECT_EQ(e["reason"], "stash-drop");
        EXPECT_EQ(e["sha"], moved);
        ASSERT_EQ(e["files"].size(), 1u);
        EXPECT_EQ(e["files"][0], json::parse(R"({"status":"R","path":"b.txt","lossy":false})"));
    }
    // equal times sort by name, larger first
    if (out["backups"][1]["timestamp"] == out["backups"][2]["timestamp"]) {
        // Names compare byte by byte: with equal digits, 1000_1-a is greater than 1000-a because
        // an underscore sorts above a hyphen.
        EXPECT_GT(out["backups"][1]["ref_name"].get<std::string>(),
                  out["backups"][2]["ref_name"].get<std::string>());
    }
}

TEST(GitBackupList, OneHugeBackupDoesNotHideTheOthers) {
    TempRepo repo;
    std::string small = repo.commit_file("small.txt", "s\n", "small");
    // Each path is at least 32 bytes long, so 200 of them need over 6400 bytes, well past the cap
    // of 4000 used below.
    for (int i = 0; i < 200; ++i)
        repo.write("many/file-with-a-long-name-" + std::to_string(i) + ".txt", "x\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "many"});
    std::string big = trim_nl(repo.git({"rev-parse", "HEAD"}));
    ASSERT_TRUE(pin_backup_ref(repo.path(), small, "small"));
    ASSERT_TRUE(pin_backup_ref(repo.path(), big, "big"));

    // Together, and the big one alone, pass a cap of 4000 bytes; the small one fits.
    const RepoHandle handle{repo.path(), nullptr, "r1"};
    // Going over the cap must not fail the call or drop an entry; only file lists may be missing.
    auto r = list_backups(handle, 4000);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->backups.size(), 2u);
    for (const auto& b : r->backups) {
        if (b.reason == "small") {
            ASSERT_EQ(b.files.size(), 1u);  // root commit against the empty tree
            EXPECT_EQ(b.files[0].path, "small.txt");
            EXPECT_EQ(b.files[0].status, "A");
        } else {
            // The oversized backup is still listed, just without files.
            EXPECT_TRUE(b.files.empty());
        }
    }
    // With the normal cap everything is listed.
    auto full = list_backups(handle);
    ASSERT_TRUE(full);
    // The big commit has the small one as its parent, so its list holds the 200 added files and
    // not small.txt.
    for (const auto& b : full->backups) EXPECT_EQ(b.files.size(), b.reason == "big" ? 200u : 1u);
}

TEST(GitBackupList, ErrorsAreRecordsOrDecodingTexts) {
    HeadlessHost host;
    // An unknown id gives a structured error that repeats the id and carries no Git output.
    expect_error(host.call("git_backup_list", R"({"req":{"repo_id":"nope"}})"),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});

    // Without req the arguments cannot be decoded, so the error value is a plain string instead of
    // a record.
    auto missing = host.call("git_backup_list", R"({})");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `req` for command `git_backup_list`: command git_backup_list missing "
              "required key req");

    // A folder that is no longer a repository: the listing's failure, with the repo id.
    lb::test::TempDir dir;
    std::string id = register_repo_in(host, dir.path());
    expect_error(host.call("git_backup_list", json{{"req", {{"repo_id", id}}}}.dump()),
                 {"git_command_failed", "git for-each-ref failed", "not a git repository", id});
}

}  // namespace
}  // namespace lb
