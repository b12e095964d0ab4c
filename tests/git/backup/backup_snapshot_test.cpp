// Snapshots, pins, reference writing and pruning on real repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "src/git/backup/backup.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using lb::test::backup_refs;
using lb::test::read_bytes;
using lb::test::rev;
using lb::test::TempRepo;
using lb::test::trim_nl;

// Drives the snapshot, pin and reference-writing calls against real temporary repositories and
// judges them by asking git what it now holds. Each test builds its own repository, makes one or
// more backup calls, then reads back commit parents, tree contents, messages and references.
// take_safety_backup answers with an optional reference name, while create_backup_snapshot also
// reports how many ignored files were passed over, so the tests of limits use the latter. No state
// is shared between tests, but order within one matters: ignore rules are committed before the
// files they cover, and "before" values are read once the setup is done.
ObjectId id_of(const std::string& sha) {
    return *ObjectId::from_git(sha);
}

// Lists a commit's parents in their recorded order, which the snapshot tests rely on: HEAD comes
// first and the index commit, when there is one, second. rev-list prints the commit's own id and
// then its parents on one line, so "C P Q" gives {P, Q}, and a root commit, whose line has no
// space, gives an empty list.
std::vector<std::string> parents(const TempRepo& repo, const std::string& commit) {
    std::string line = trim_nl(repo.git({"rev-list", "--parents", "-n", "1", commit}));
    std::vector<std::string> p;
    std::size_t pos = line.find(' ');
    while (pos != std::string::npos) {
        auto next = line.find(' ', pos + 1);
        // The last parent has no space after it: it runs to the end of the line, and pos then
        // becomes npos, which ends the loop.
        p.push_back(line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next;
    }
    return p;
}

// The ignore rules `ignore` committed, with a.txt committed after them: the start of every
// snapshot test that has ignored files to keep.
void commit_ignore_rules(TempRepo& repo, const std::string& ignore) {
    // The rules are committed, not just written, so .gitignore is not itself an untracked change
    // that would call for a snapshot. It also means a whole-tree snapshot holds .gitignore and
    // a.txt besides whatever the test adds.
    repo.write(".gitignore", ignore);
    repo.git({"add", ".gitignore"});
    repo.commit_file("a.txt", "a\n", "a");
}

// Looks at the direct children of .git by name prefix. Tests call it after successes and after
// failures, since the temporary folder must be gone in both cases.
bool has_scratch_folder(const TempRepo& repo) {
    for (const auto& e : fs::directory_iterator(repo.path() / ".git"))
        if (e.path().filename().string().starts_with("larchbow-backup-")) return true;
    return false;
}

// count-objects prints the number and size of the loose objects, so equal text before and after a
// call shows that it wrote none, even one that no reference reaches.
std::string object_count(const TempRepo& repo) {
    return repo.git({"count-objects"});
}

TEST(SafetySnapshot, CleanRepositoryTakesNothing) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write(".gitignore", "*.log\n");
    repo.git({"add", ".gitignore"});
    repo.git({"commit", "-q", "-m", "ignore"});
    repo.write("debug.log", "ignored\n");  // ignored files alone are no reason for a snapshot
    // Read after the last commit of the setup, because each commit adds objects of its own.
    std::string before = object_count(repo);
    auto r = take_safety_backup(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    // The result has two layers: the outer one says whether the call failed, the inner one whether
    // a snapshot was needed. "Nothing to save" is a success with an empty inner value.
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(backup_refs(repo).empty());
    EXPECT_EQ(object_count(repo), before);
    EXPECT_FALSE(has_scratch_folder(repo));
}

// A folder that does not exist has nothing to lose, so the caller may go on as it does after a
// clean check.
TEST(SafetySnapshot, MissingFolderIsNoSnapshotAndNoError) {
    auto r = take_safety_backup("/nonexistent/larchbow/repo", "discard");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

TEST(SafetySnapshot, UnbornRepositoryGetsAnEmptyRoot) {
    TempRepo repo;
    repo.write("new.txt", "untracked\n");
    auto r = create_backup_snapshot(repo.path(), "discard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    auto p = parents(repo, *r->ref_name);
    // With no HEAD to build on, the snapshot gets a parent made for it, so it still has a first
    // parent to be compared with.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(trim_nl(repo.git({"log", "-1", "--format=%B", p[0]})), "empty");
    // This is git's well-known id of the empty tree, so every file of the snapshot shows as added
    // against its parent.
    EXPECT_EQ(rev(repo, p[0] + "^{tree}"), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    EXPECT_TRUE(parents(repo, p[0]).empty());
    EXPECT_EQ(repo.git({"show", *r->ref_name + ":new.txt"}), "untracked\n");
    // the repository itself is untouched: still no commits, nothing staged
    EXPECT_NE(repo.git_result({"rev-parse", "-q", "--verify", "HEAD"}).exit_code, 0);
    EXPECT_EQ(repo.git({"ls-files"}), "");
}

// Three versions of f.txt exist at once: "one" in HEAD, "two" in the index and "three" on disk.
// The snapshot's own tree can hold just the last, so the staged version needs a commit of its own
// as second parent.
TEST(SafetySnapshot, StagedAndUnstagedChangesGiveIndexCommitAndRoundTrip) {
    TempRepo repo;
    std::string head = repo.commit_file("f.txt", "one\n", "first");
    repo.write("f.txt", "two\n");
    repo.git({"add", "f.txt"});
    repo.write("f.txt", "three\n");
    // The length has to be given because the literal starts with a zero byte: without it the
    // string would be empty. The ten bytes are three non-text ones, a space and "binary".
    repo.write("untracked.bin", std::string("\0\x01\xff binary", 10));
    std::string index_before = read_bytes(repo.path() / ".git/index");
    std::string status_before = repo.git({"status", "--porcelain"});

    auto r = take_safety_backup(repo.path(), "discard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    // The first star opens the result and the second the optional. The reference points into r, so
    // r must outlive it.
    const std::string& ref = **r;
    EXPECT_TRUE(ref.starts_with("refs/larchbow/backup/"));
    EXPECT_TRUE(ref.ends_with("-discard"));

    auto p = parents(repo, ref);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], head);
    EXPECT_EQ(trim_nl(repo.git({"log", "-1", "--format=%B", p[1]})), "index");
    // The index commit hangs from HEAD alone, much as in a git stash, so comparing it with its
    // parent shows exactly what was staged.
    EXPECT_EQ(parents(repo, p[1]), std::vector<std::string>{head});
    EXPECT_EQ(repo.git({"show", p[1] + ":f.txt"}), "two\n");
    EXPECT_EQ(repo.git({"show", ref + ":f.txt"}), "three\n");
    EXPECT_EQ(repo.git({"show", ref + ":untracked.bin"}), std::string("\0\x01\xff binary", 10));
    std::string subject = trim_nl(repo.git({"log", "-1", "--format=%s%n%an <%ae>", ref}));
    EXPECT_TRUE(subject.starts_with("larchbow backup: discard at ")) << subject;
    // The format puts the author on the line after the subject, so this one search checks that the
    // time in the subject is in UTC, that it ends the subject and that the author is the backup's
    // own.
    EXPECT_NE(subject.find("+00:00\nLarchbow Backup <"), std::string::npos) << subject;

    // nothing of the repository's own state changed
    EXPECT_EQ(read_bytes(repo.path() / ".git/index"), index_before);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), status_before);
    EXPECT_EQ(rev(repo, "HEAD"), head);
    EXPECT_FALSE(has_scratch_folder(repo));
}

// Disk and index agree here, so the snapshot's tree already holds the staged text and a separate
// index commit would add nothing.
TEST(SafetySnapshot, StagedChangeAloneHasHeadAsOnlyParent) {
    TempRepo repo;
    std::string head = repo.commit_file("f.txt", "one\n", "first");
    repo.write("f.txt", "two\n");
    repo.git({"add", "f.txt"});
    auto r = take_safety_backup(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(parents(repo, **r), std::vector<std::string>{head});
    EXPECT_EQ(repo.git({"show", **r + ":f.txt"}), "two\n");
}

// A merge conflict on c.txt, with a.txt committed and b.txt untracked-but-unlisted.
void make_conflict(TempRepo& repo) {
    // c.txt is committed before the branch is made, so both sides later change the same line of a
    // common ancestor, which git cannot merge by itself. a.txt is there on both sides and takes no
    // part in the conflict.
    repo.commit_file("c.txt", "base\n", "base");
    repo.commit_file("a.txt", "a\n", "a");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_file("c.txt", "theirs\n", "theirs");
    repo.git({"checkout", "-q", "main"});
    repo.commit_file("c.txt", "ours\n", "ours");
    // A conflicted merge exits with a non-zero code and leaves the unmerged entries in the index
    // and the marked-up text in c.txt.
    EXPECT_NE(repo.git_result({"merge", "-q", "other"}).exit_code, 0);
}

// A path list narrows a snapshot to what the command will touch, but unmerged paths join it
// unasked: c.txt is not in the list and must still be saved.
TEST(SafetySnapshot, PathListWithConflictAddsUnmergedAndDeletedPaths) {
    TempRepo repo;
    make_conflict(repo);
    std::string head = rev(repo, "HEAD");
    fs::remove(repo.path() / "a.txt");  // gone from disk, known to the index
    repo.write("b.txt", "not listed\n");
    const std::vector<std::string> paths = {"a.txt", "nowhere.txt"};
    auto r = create_backup_snapshot(repo.path(), "discard", paths);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    EXPECT_EQ(r->ignored_skipped, 0u);
    std::string files = repo.git({"ls-tree", "-r", "--name-only", *r->ref_name});
    EXPECT_EQ(files, "c.txt\n");  // a.txt deleted, b.txt not listed, nowhere.txt left out
    std::string c = repo.git({"show", *r->ref_name + ":c.txt"});
    // The markers show that the file was taken from disk as the user sees it, not from one of the
    // conflict's stages.
    EXPECT_NE(c.find("<<<<<<<"), std::string::npos);
    // An index with unmerged entries cannot be written as a tree, so there is no index commit and
    // HEAD is the sole parent.
    EXPECT_EQ(parents(repo, *r->ref_name), std::vector<std::string>{head});
    // the real index still holds the conflict
    EXPECT_NE(repo.git({"ls-files", "-u"}), "");
}

// other.txt would be reason enough for a snapshot of the whole tree. With a list that names
// neither it nor any existing file, nothing differs from HEAD and no reference is written.
TEST(SafetySnapshot, PathListThatLeavesNothingTakesNothing) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("other.txt", "untracked, not listed\n");
    const std::vector<std::string> paths = {"nowhere.txt"};
    auto r = create_backup_snapshot(repo.path(), "discard", paths);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->ref_name);
    EXPECT_TRUE(backup_refs(repo).empty());
}

// Naming an ignored file in the list is enough to save it. a.txt is listed too but unchanged, so
// secret.env alone makes this snapshot differ from HEAD.
TEST(SafetySnapshot, PathListForcesListedIgnoredFilesAndTakesLongLists) {
    TempRepo repo;
    commit_ignore_rules(repo, "secret.env\n");
    repo.write("secret.env", "KEY=1\n");
    // The two real paths come first. The 20000 missing ones that follow average about 49
    // characters, nearly a megabyte in all, and must be dropped without an error.
    std::vector<std::string> paths = {"secret.env", "a.txt"};
    // A list far longer than a command line may be: it must not make the backup fail.
    for (int i = 0; i < 20000; ++i)
        paths.push_back("missing/some-rather-long-directory-name/file-" + std::to_string(i));
    auto r = create_backup_snapshot(repo.path(), "discard", paths);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    EXPECT_EQ(repo.git({"show", *r->ref_name + ":secret.env"}), "KEY=1\n");
}

TEST(SafetySnapshot, IgnoredFilesCapturedWithinLimits) {
    TempRepo repo;
    commit_ignore_rules(repo, "*.ign\n.env\nbig.bin\nwhole/\n");
    repo.write("a.txt", "changed\n");  // something to back up
    repo.write(".env", std::string(100, 'e'));
    // Too large for a single ignored file. IgnoredFoldersStopAtTheTotalSize keeps files of up to
    // 1,000,019 bytes, so the limit per file lies between that and this size.
    repo.write("big.bin", std::string(2'000'000, 'b'));
    // A wholly ignored folder: its files are kept and counted like any other, at any depth.
    repo.write("whole/inside.txt", "whole ignored folder\n");
    repo.write("whole/deeper/big.dat", std::string(2'000'000, 'w'));
    // A repository of its own inside it is not looked into: its files are not ours to keep.
    repo.write("whole/nested/own.txt", "nested\n");
    repo.git({"-C", "whole/nested", "init", "-q"});
    // The byte E9 on its own is not valid UTF-8. The name has to travel from git's listing to the
    // snapshot as raw bytes, since any conversion would lose the file.
    std::string latin1 = "caf\xE9.ign";
    repo.write(latin1, "name is not UTF-8\n");
    auto r = create_backup_snapshot(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    // The files of whole/nested are not in this number: a repository passed over as a whole does
    // not count as skipped files.
    EXPECT_EQ(r->ignored_skipped, 2u);  // big.bin and whole/deeper/big.dat
    // With -z git ends names with a zero byte and prints them unquoted. Without it the Latin-1
    // name would come out escaped and the search would miss it.
    std::string files = repo.git({"ls-tree", "-r", "-z", "--name-only", *r->ref_name});
    EXPECT_NE(files.find(std::string(".env") + '\0'), std::string::npos);
    EXPECT_NE(files.find(latin1 + '\0'), std::string::npos);
    EXPECT_EQ(files.find("big.bin"), std::string::npos);
    EXPECT_EQ(files.find("big.dat"), std::string::npos);
    EXPECT_EQ(files.find("whole/nested"), std::string::npos);
    EXPECT_EQ(repo.git({"show", *r->ref_name + ":whole/inside.txt"}), "whole ignored folder\n");
    EXPECT_EQ(repo.git({"show", *r->ref_name + ":.env"}), std::string(100, 'e'));
    // the repository's own index never sees them
    EXPECT_EQ(repo.git({"ls-files", ".env"}), "");
}

// An ignored link is kept as the link it is, whatever it points at: never the content of a file it
// names (however large, outside the repository too), never passed over for naming a folder or
// nothing.
TEST(SafetySnapshot, IgnoredLinksAreKeptAsLinks) {
    TempRepo repo;
    commit_ignore_rules(repo, "*.lnk\nwhole/\n");
    repo.write("a.txt", "changed\n");
    lb::test::TempDir outside;
    const fs::path big = outside.path() / "big.bin";
    std::ofstream(big) << std::string(2'000'000, 'b');
    fs::create_directories(outside.path() / "folder");
    // The target is over the size limit for one file. If the capture measured it instead of the
    // link, big.lnk would be counted as skipped.
    fs::create_symlink(big, repo.path() / "big.lnk");
    fs::create_symlink(outside.path() / "folder", repo.path() / "folder.lnk");
    fs::create_symlink("nowhere", repo.path() / "dangling.lnk");
    fs::create_directories(repo.path() / "whole");
    // The relative target is meant from the folder "whole" and must be stored as this very text,
    // not resolved or rewritten.
    fs::create_symlink("../a.txt", repo.path() / "whole" / "to-a");
    auto r = create_backup_snapshot(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    EXPECT_EQ(r->ignored_skipped, 0u);
    const std::pair<std::string, std::string> links[] = {
        {"big.lnk", big.string()},
        {"folder.lnk", (outside.path() / "folder").string()},
        {"dangling.lnk", "nowhere"},
        {"whole/to-a", "../a.txt"},
    };
    for (const auto& [path, target] : links) {
        // ls-tree starts each line with the mode, and 120000 is git's mode for a symbolic link.
        // Had the link been followed, an ordinary file's mode would stand here.
        EXPECT_EQ(repo.git({"ls-tree", *r->ref_name, "--", path}).substr(0, 7), "120000 ") << path;
        // The blob of a link is its target text with no newline at the end, so it is compared
        // whole.
        EXPECT_EQ(repo.git({"cat-file", "blob", *r->ref_name + ":" + path}), target) << path;
    }
}

TEST(SafetySnapshot, IgnoredCaptureStopsAtFiveHundredFilesConfigurationFirst) {
    TempRepo repo;
    commit_ignore_rules(repo, "gen/\n*.o\n.cfg*\n");
    repo.write("a.txt", "changed\n");
    // Here the files match a rule one by one, while the folder "objs" itself is not ignored. The
    // next test covers a folder ignored as a whole.
    for (int i = 0; i < 600; ++i) repo.write("objs/f" + std::to_string(i) + ".o", "x");
    // one configuration file, larger than every object file: taken first all the same
    repo.write("objs/.cfg-big", std::string(4000, 'c'));
    auto r = create_backup_snapshot(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    // 600 object files and one configuration file make 601 candidates; 500 are kept, which leaves
    // 101.
    EXPECT_EQ(r->ignored_skipped, 101u);
    std::string files = repo.git({"ls-tree", "-r", "--name-only", *r->ref_name});
    EXPECT_NE(files.find("objs/.cfg-big\n"), std::string::npos);
    EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 1 + 1 + 500);  // .gitignore, a.txt, 500 captured
}

// A wholly ignored folder over the count limit: of its 601 files 500 are kept, the configuration
// file first whatever its size, then the smallest (in the listing's order among equals), and the
// other 101 are counted.
TEST(SafetySnapshot, IgnoredFoldersKeepTheSmallestFiveHundredAndCountTheRest) {
    TempRepo repo;
    commit_ignore_rules(repo, "gen/\n");
    repo.write("a.txt", "changed\n");
    // Pads the number to three digits so that the listing's name order is also numeric order: f007
    // comes before f010. It holds for 0 to 999; a longer number would make the padding length wrap
    // around.
    const auto name = [](int i) {
        std::string n = std::to_string(i);
        return "gen/f" + std::string(3 - n.size(), '0') + n + ".o";
    };
    // The larger ones come first in the listing: later, smaller ones must take their place.
    for (int i = 0; i < 600; ++i) repo.write(name(i), i < 300 ? "xx" : "x");
    repo.write("gen/sub/.cfg-big", std::string(4000, 'c'));
    auto r = create_backup_snapshot(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    EXPECT_EQ(r->ignored_skipped, 101u);
    const std::string files = repo.git({"ls-tree", "-r", "--name-only", *r->ref_name});
    std::set<std::string> kept;
    // Takes one name per newline. ls-tree ends its last line with one too, so no name is lost when
    // the search finds no more.
    for (std::size_t at = 0, nl; (nl = files.find('\n', at)) != std::string::npos; at = nl + 1)
        kept.insert(files.substr(at, nl - at));
    EXPECT_EQ(kept.size(), 2u + 500u);  // .gitignore, a.txt and 500 captured
    EXPECT_EQ(kept.count("gen/sub/.cfg-big"), 1u);
    for (int i = 0; i < 600; ++i) {
        // The configuration file takes one of the 500 places and the 300 one-byte files, numbers
        // 300 to 599, take 300 more. The 199 left go to the first two-byte files, 0 to 198, so 199
        // to 299 are the 101 left out.
        const bool want = i < 199 || i >= 300;
        EXPECT_EQ(kept.count(name(i)), want ? 1u : 0u) << name(i);
    }
}

// Over the total size: the smallest files that fit are kept, the rest counted.
TEST(SafetySnapshot, IgnoredFoldersStopAtTheTotalSize) {
    TempRepo repo;
    commit_ignore_rules(repo, "blobs/\n");
    repo.write("a.txt", "changed\n");
    // Sizes fall as the names rise: b10 has 1,000,024 bytes and b34 has 1,000,000. Taking files in
    // listing order would therefore keep the wrong ones.
    for (int i = 0; i < 25; ++i)
        repo.write("blobs/b" + std::to_string(10 + i), std::string(1'000'000 + (24 - i), 'b'));
    auto r = create_backup_snapshot(repo.path(), "reset-hard");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    // The 20 smallest, b15 to b34, add up to 20,000,190 bytes and fit. The next, b14 with
    // 1,000,020, would bring the total to 21,000,210, so it and the four larger ones are counted.
    EXPECT_EQ(r->ignored_skipped, 5u);
    for (int i = 0; i < 25; ++i) {
        const std::string path = "blobs/b" + std::to_string(10 + i);
        EXPECT_EQ(repo.git_result({"cat-file", "-e", *r->ref_name + ":" + path}).exit_code == 0, i >= 5) << path;
    }
}

// The snapshots are taken in the linked worktree but read through the main repository. Linked
// worktrees share these references, so a backup stays within reach after the worktree's folder is
// gone.
TEST(SafetySnapshot, LinkedWorktreeRecordsItsFolder) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    lb::test::TempDir parent;
    fs::path wt = parent.path() / "wt";
    repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});

    // Clean and without ignored files: nothing to keep, unless the snapshot is to record the
    // worktree whatever it holds (its HEAD commit may be the only thing that reaches its work).
    auto clean = create_backup_snapshot(wt, "worktree-remove", std::nullopt, wt.string());
    ASSERT_TRUE(clean) << clean.error().message;
    EXPECT_FALSE(clean->ref_name);
    const std::string head = trim_nl(lb::test::git_in(wt, {"rev-parse", "HEAD"}));
    // The same call on the same clean worktree, with SnapshotWhen::Always as the one real
    // difference, now has to give a reference.
    auto recorded =
        create_backup_snapshot(wt, "worktree-remove", std::nullopt, wt.string(), {}, SnapshotWhen::Always);
    ASSERT_TRUE(recorded) << recorded.error().message;
    ASSERT_TRUE(recorded->ref_name);
    EXPECT_EQ(recorded->ignored_skipped, 0u);
    EXPECT_EQ(parents(repo, *recorded->ref_name), std::vector<std::string>{head});
    // With nothing changed, the snapshot has the same tree as HEAD. Its worth lies in its parent
    // link, which keeps HEAD's commit reachable, and in the folder named in its message.
    EXPECT_EQ(rev(repo, *recorded->ref_name + "^{tree}"), rev(repo, head + "^{tree}"));
    EXPECT_NE(repo.git({"log", "-1", "--format=%B", *recorded->ref_name})
                  .find("\n\nLarchbow-Worktree: " + wt.string()),
              std::string::npos);

    { std::ofstream(wt / ".gitignore") << "local.conf\n"; }
    lb::test::run(wt, {"git", "add", ".gitignore"});
    lb::test::run(wt, {"git", "commit", "-q", "-m", "ignore"});
    { std::ofstream(wt / "local.conf") << "port=1\n"; }
    // No tracked file has changed since the commit, yet the ignored local.conf is enough for a
    // snapshot when the worktree's folder is passed. Compare CleanRepositoryTakesNothing, where an
    // ignored file alone gives none.
    auto r = create_backup_snapshot(wt, "worktree-remove", std::nullopt, wt.string());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->ref_name);
    EXPECT_EQ(r->ignored_skipped, 0u);
    std::string msg = repo.git({"log", "-1", "--format=%B", *r->ref_name});
    // The blank line before it sets the folder apart from the subject as a trailer in git's usual
    // form, so it can be read back from the message.
    EXPECT_NE(msg.find("\n\nLarchbow-Worktree: " + wt.string()), std::string::npos) << msg;
    EXPECT_EQ(repo.git({"show", *r->ref_name + ":local.conf"}), "port=1\n");
}

TEST(SafetySnapshot, FailureRefusesWithBackupErrorAndLeavesNoTrace) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("a.txt", "precious\n");
    // A required clean filter that fails makes "add" fail.
    repo.write(".gitattributes", "*.txt filter=boom\n");
    repo.git({"config", "filter.boom.clean", "false"});
    // Without "required", git would shrug off the failing filter and add the file unfiltered, and
    // the backup would succeed.
    repo.git({"config", "filter.boom.required", "true"});
    auto r = take_safety_backup(repo.path(), "discard");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::GitCommandFailed);
    // The caller's operation name comes first, then the promise that nothing was changed, then the
    // git step that failed. The checks below hold the call to that promise.
    EXPECT_EQ(r.error().message, "backup before discard failed, nothing was changed: git add failed");
    ASSERT_TRUE(r.error().git_stderr);
    EXPECT_NE(r.error().git_stderr->find("boom"), std::string::npos);
    EXPECT_FALSE(r.error().repo_id);
    EXPECT_TRUE(backup_refs(repo).empty());
    EXPECT_FALSE(has_scratch_folder(repo));
    EXPECT_EQ(repo.read("a.txt"), "precious\n");
}

// Only a conflict may leave the index out of a snapshot: an index that cannot be written for
// another reason (here an entry whose object is missing) fails the backup instead of taking one
// without the staged work.
TEST(SafetySnapshot, IndexThatCannotBeWrittenWithoutConflictFailsTheSnapshot) {
    TempRepo repo;
    // Staged and unstaged texts differ so that a snapshot without the index would lose something:
    // "staged" is found neither in HEAD nor on disk.
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "unstaged\n");
    // --cacheinfo puts an entry into the index without asking for a file or an object. write-tree
    // does check, and refuses the whole index because of this one entry.
    repo.git(
        {"update-index", "--add", "--cacheinfo", "100644,1234567890123456789012345678901234567890,gone.txt"});
    // Both forms are tried, the whole tree and a path list. The list leaves gone.txt out, and the
    // broken index must fail the backup all the same.
    for (const auto& paths :
         {std::optional<std::vector<std::string>>(), std::optional<std::vector<std::string>>({"a.txt"})}) {
        auto r = paths ? take_safety_backup(repo.path(), "discard", std::span<const std::string>(*paths))
                       : take_safety_backup(repo.path(), "discard");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "backup before discard failed, nothing was changed: git write-tree failed");
        EXPECT_TRUE(backup_refs(repo).empty());
        EXPECT_FALSE(has_scratch_folder(repo));
    }
    // ":a.txt" reads the version in the index, so the staged text has survived both failed
    // attempts.
    EXPECT_EQ(repo.git({"show", ":a.txt"}), "staged\n");
}

TEST(BackupRef, EveryAttemptFailingReportsTheTenth) {
    TempRepo repo;
    std::string c = repo.commit_file("a.txt", "a\n", "a");
    // A file where the namespace folder should be: no backup reference can be created.
    fs::create_directories(repo.path() / ".git/refs/larchbow");
    // Git needs a folder here to create a reference under it. With a file in its place the failure
    // does not depend on the name, so no retry can get through.
    std::ofstream(repo.path() / ".git/refs/larchbow/backup") << "blocker\n";
    auto r = write_backup_ref(repo.path(), id_of(c), "stash-drop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::GitCommandFailed);
    EXPECT_EQ(r.error().message, "git update-ref failed");
    ASSERT_TRUE(r.error().git_stderr);
    // The first attempt's name has no suffix and the retries add _1, _2 and so on, so _9 belongs
    // to the tenth. The error that is reported is the last attempt's, not the first's.
    EXPECT_NE(r.error().git_stderr->find("_9-stash-drop"), std::string::npos) << *r.error().git_stderr;

    // pin_backup_ref passes on the same failure but puts the operation in front, while
    // write_backup_ref gives the bare git step.
    auto pin = pin_backup_ref(repo.path(), c, "stash-drop");
    ASSERT_FALSE(pin);
    EXPECT_EQ(pin.error().message,
              "backup before stash-drop failed, nothing was changed: git update-ref failed");
}

TEST(BackupRef, PinKeepsTheCommitUnderTheSlug) {
    TempRepo repo;
    std::string c = repo.commit_file("a.txt", "a\n", "a");
    // Taken before the call, so the time in the new name cannot be earlier unless the clock is set
    // back.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto r = pin_backup_ref(repo.path(), c, "branch-delete-Feature/Login");
    ASSERT_TRUE(r) << r.error().message;
    // The operation text is made fit for a reference name: capitals become small letters and the
    // slash a dash. A slash left in would put the reference one folder deeper.
    EXPECT_TRUE(r->ends_with("-branch-delete-feature-login")) << *r;
    auto ms = backup_ref_millis(*r);
    ASSERT_TRUE(ms);
    EXPECT_GE(*ms, before);
    EXPECT_EQ(rev(repo, *r), c);

    // This text has the form of an object id, so git does run and refuses it. The non-empty
    // git_stderr sets this case apart from a text turned away beforehand.
    auto missing = pin_backup_ref(repo.path(), std::string(40, '0'), "stash-drop");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "backup before stash-drop failed, nothing was changed: git update-ref failed");
    EXPECT_FALSE(missing.error().git_stderr->empty());
}

TEST(BackupRef, PinOfATextThatIsNoObjectIdRunsNoGit) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    struct Case {
        std::string commit, message;
    };
    // "--all" could be taken by git as an option. "main" names a real branch here and is refused
    // as well: a pin takes an object id, never a name that has to be resolved.
    const std::vector<Case> cases = {
        {"--all",
         "backup before stash-drop failed, nothing was changed: commit id must not start with \"-\""},
        {"main", "backup before stash-drop failed, nothing was changed: commit id is not an object id: main"},
        {"", "backup before stash-drop failed, nothing was changed: commit id is not an object id: "},
    };
    for (const auto& c : cases) {
        auto r = pin_backup_ref(repo.path(), c.commit, "stash-drop");
        ASSERT_FALSE(r) << c.commit;
        EXPECT_EQ(r.error().code, ErrorCode::GitCommandFailed) << c.commit;
        EXPECT_EQ(r.error().message, c.message);
        // The field is present but empty: it says that git printed nothing, as opposed to having
        // no git output to speak of.
        EXPECT_EQ(r.error().git_stderr, "") << c.commit;
    }
    EXPECT_TRUE(backup_refs(repo).empty());
}

TEST(BackupRef, SameMillisecondTakesTheRetryName) {
    TempRepo repo;
    std::string c = repo.commit_file("a.txt", "a\n", "a");
    // Occupy the names of the next 5 seconds, so the first attempt's name is taken.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    std::string script;
    for (long long t = now; t < now + 5000; ++t)
        script += "create refs/larchbow/backup/" + std::to_string(t) + "-op " + c + "\n";
    // One update-ref process creates all 5000 references from its standard input. Starting one for
    // each would be slow enough to use up the five seconds.
    repo.git({"update-ref", "--stdin"}, script);
    auto r = write_backup_ref(repo.path(), id_of(c), "op");
    ASSERT_TRUE(r) << r.error().message;
    auto ms = backup_ref_millis(*r);
    ASSERT_TRUE(ms);
    // If the setup took longer than the five seconds covered, the first name was free and the
    // retry never happened, so the name is checked just for times inside the window. There _1
    // marks the second attempt.
    if (*ms < now + 5000) {
        EXPECT_EQ(*r, "refs/larchbow/backup/" + std::to_string(*ms) + "_1-op");
    }
    // 5000 occupied names and the new one. The limit of fifty does not touch references this
    // recent.
    EXPECT_EQ(backup_refs(repo).size(), 5001u);  // all young: nothing pruned
}

TEST(BackupRef, PruningKeepsFiftyNewestAndTheYoung) {
    TempRepo repo;
    std::string c = repo.commit_file("a.txt", "a\n", "a");
    // Old enough that age protects none of them. It has 13 digits like today's millisecond times,
    // so sorting by name is also sorting by time.
    const long long old = 1'000'000'000'000;  // 2001
    std::string script;
    for (int i = 0; i < 60; ++i)
        script += "create refs/larchbow/backup/" + std::to_string(old + i) + "-old " + c + "\n";
    script += "create refs/larchbow/backup/keep " + c + "\n";
    repo.git({"update-ref", "--stdin"}, script);
    // Pruning comes with writing a reference, so this one call both adds the new backup and
    // removes the surplus.
    auto r = write_backup_ref(repo.path(), id_of(c), "new");
    ASSERT_TRUE(r) << r.error().message;
    auto refs = backup_refs(repo);
    std::set<std::string> kept(refs.begin(), refs.end());
    // 60 old references, "keep" and the new one make 62, so 12 have to go. They are the oldest,
    // numbers 0 to 11, and 12 to 59 are the 48 that stay.
    EXPECT_EQ(kept.size(), 50u);  // "keep", the new one and the 48 newest old ones
    EXPECT_TRUE(kept.count(*r));
    EXPECT_TRUE(kept.count("refs/larchbow/backup/keep"));  // greatest name of all ('k' > digits)
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(kept.count("refs/larchbow/backup/" + std::to_string(old + i) + "-old")) << i;
    for (int i = 12; i < 60; ++i)
        EXPECT_TRUE(kept.count("refs/larchbow/backup/" + std::to_string(old + i) + "-old")) << i;
}

}  // namespace
}  // namespace lb
