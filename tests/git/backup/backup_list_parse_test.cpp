// Reading backups back: subjects, trailers, reference records and file lists, on output made by
// real Git where the format matters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/answers_backup.h"
#include "src/git/backup/backup_list.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using lb::test::TempRepo;

// Checks the steps between Git's output and the JSON answer. A reference's name, subject and body
// become a BackupEntry, whose kind decides whether a worktree is read; the output of diff-tree
// becomes file lists keyed by commit id; and encode writes the finished response. Hand-made
// strings cover the odd cases, while temporary repositories supply real for-each-ref and diff-tree
// output. Ids printed by Git end in a line feed, which the tests strip before using them as map
// keys or expected values.
TEST(ParseBackupSubject, SnapshotSubjectOrSlugOfThePin) {
    struct Case {
        std::string ref, subject, reason;
        BackupKind kind;
    };
    // A subject with both the prefix and a later " at " gives a snapshot, and the reason is the
    // text between them. Otherwise the reason comes from the reference name, after the digits, an
    // optional counter and the hyphen: 1_3-branch-delete-feature-x gives branch-delete-feature-x.
    // A name without digits, such as keep, is used whole.
    const std::vector<Case> cases = {
        {"refs/larchbow/backup/1-discard", "larchbow backup: discard at 2025-01-01T00:00:00+00:00", "discard",
         BackupKind::Snapshot},
        // only the last " at " splits
        {"refs/larchbow/backup/1-x", "larchbow backup: look at this at 2025-01-01T00:00:00+00:00",
         "look at this", BackupKind::Snapshot},
        {"refs/larchbow/backup/1_3-branch-delete-feature-x", "Add feature", "branch-delete-feature-x",
         BackupKind::Pinned},
        {"refs/larchbow/backup/keep", "whatever", "keep", BackupKind::Pinned},
        {"refs/larchbow/backup/1-stash-drop", "larchbow backup: no time here", "stash-drop",
         BackupKind::Pinned},
        {"refs/larchbow/backup/1-", "", "", BackupKind::Pinned},
        // a pinned commit whose own subject looks like a snapshot's reads as one
        {"refs/larchbow/backup/1-stash-drop", "larchbow backup: x at y", "x", BackupKind::Snapshot},
    };
    for (const auto& c : cases) {
        auto [reason, kind] = parse_backup_subject(c.ref, c.subject);
        EXPECT_EQ(reason, c.reason) << c.ref << " " << c.subject;
        EXPECT_EQ(kind, c.kind) << c.ref << " " << c.subject;
    }
}

TEST(BackupWorktreeTrailer, FirstMatchingLineUntrimmed) {
    EXPECT_EQ(backup_worktree_trailer("Larchbow-Worktree: /tmp/wt\n"), "/tmp/wt");
    // The carriage return ends the first line and is not part of it, but the space after /a b
    // belongs to the path and stays. The later /c is ignored because the first match wins.
    EXPECT_EQ(backup_worktree_trailer("x\r\nLarchbow-Worktree: /a b \r\nLarchbow-Worktree: /c"), "/a b ");
    // A trailer with nothing after it is an empty path, which is different from having no trailer.
    EXPECT_EQ(backup_worktree_trailer("Larchbow-Worktree: "), "");
    // The key must start the line, match in case and be followed by a space, so neither of these
    // lines counts.
    EXPECT_EQ(backup_worktree_trailer("Larchbow-Worktree:/x\n larchbow-worktree: /y"), std::nullopt);
    EXPECT_EQ(backup_worktree_trailer(""), std::nullopt);
}

TEST(BackupEntryFromRecord, PinnedNeverCarriesAWorktree) {
    // The line feed in front of the name must be dropped, or neither the stored name nor the time
    // read from its digits would be right.
    auto e = backup_entry_from_record("\nrefs/larchbow/backup/1700000000000-stash-drop", "abc",
                                      "WIP on main: x", "Larchbow-Worktree: /w\n");
    EXPECT_EQ(e.ref_name, "refs/larchbow/backup/1700000000000-stash-drop");
    EXPECT_EQ(e.timestamp, 1700000000000);
    EXPECT_EQ(e.kind, BackupKind::Pinned);
    EXPECT_EQ(e.reason, "stash-drop");
    // The body does hold a trailer, but the subject makes this a pin, so text in the pinned
    // commit's own message is not taken for a worktree.
    EXPECT_FALSE(e.worktree);
    EXPECT_EQ(e.sha, "abc");

    // The opposite case: the subject alone makes this a snapshot, so the trailer is read even
    // though the name has no time. The missing time becomes 0.
    auto s = backup_entry_from_record("refs/larchbow/backup/keep", "def",
                                      "larchbow backup: worktree-remove at t", "Larchbow-Worktree: /w\n");
    EXPECT_EQ(s.kind, BackupKind::Snapshot);
    EXPECT_EQ(s.worktree, "/w");
    EXPECT_EQ(s.timestamp, 0);
}

TEST(ParseBackupRefs, RealListingSortedNewestFirst) {
    TempRepo repo;
    std::string c1 = repo.commit_file("a.txt", "a\n", "first");
    // Builds a snapshot-like commit by hand: same tree as c1, a subject with the prefix and a
    // time, and the trailer in the body.
    std::string c2 =
        repo.git({"commit-tree", "-p", c1, "-m",
                  "larchbow backup: reset-hard at T\n\nLarchbow-Worktree: /x y", c1 + "^{tree}"});
    c2.erase(c2.find_last_not_of('\n') + 1);
    // for-each-ref lists by name unless told otherwise, which would put 1000-a first. The order
    // expected below therefore has to come from the parser.
    repo.git({"update-ref", "refs/larchbow/backup/1000-a", c1});
    repo.git({"update-ref", "refs/larchbow/backup/2000-reset-hard", c2});
    repo.git({"update-ref", "refs/larchbow/backup/1000_1-a", c1});
    repo.git({"update-ref", "refs/larchbow/backup/keep", c1});
    // Uses the program's own argument list, so the format string and the parser are tested as a
    // pair.
    std::string out = repo.git(backup_refs_args().argv());
    auto entries = parse_backup_refs(out);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].ref_name, "refs/larchbow/backup/2000-reset-hard");
    EXPECT_EQ(entries[0].kind, BackupKind::Snapshot);
    EXPECT_EQ(entries[0].reason, "reset-hard");
    EXPECT_EQ(entries[0].worktree, "/x y");
    EXPECT_EQ(entries[0].sha, c2);
    // equal times: greater name first; untimed last
    EXPECT_EQ(entries[1].ref_name, "refs/larchbow/backup/1000_1-a");
    EXPECT_EQ(entries[2].ref_name, "refs/larchbow/backup/1000-a");
    EXPECT_EQ(entries[3].ref_name, "refs/larchbow/backup/keep");
    EXPECT_EQ(entries[3].timestamp, 0);
    EXPECT_EQ(entries[1].reason, "a");
    EXPECT_EQ(entries[1].kind, BackupKind::Pinned);
    EXPECT_TRUE(parse_backup_refs("").empty());
}

TEST(ParseBackupRefs, NameEndingInUnicodeSpaceIsKeptWhole) {
    TempRepo repo;
    std::string c = repo.commit_file("a.txt", "a\n", "first");
    // The name ends in U+00A0, two bytes in UTF-8. Trimming it as white space would leave a name
    // that no longer matches the reference.
    const std::string nbsp_name = "refs/larchbow/backup/1000-x\xC2\xA0";
    repo.git({"update-ref", nbsp_name, c});
    repo.git({"update-ref", "refs/larchbow/backup/2000-y", c});
    auto entries = parse_backup_refs(repo.git(backup_refs_args().argv()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].ref_name, "refs/larchbow/backup/2000-y");
    EXPECT_EQ(entries[1].ref_name, nbsp_name);
    EXPECT_EQ(entries[1].reason, "x\xC2\xA0");
    EXPECT_EQ(entries[1].sha, c);
}

TEST(ParseBackupFiles, RealDiffTreeOutput) {
    TempRepo repo;
    repo.write("keep.txt", std::string(200, 'k') + "\n");
    repo.write("old name.txt", "rename me\nwith enough content to be found\n");
    repo.git({"add", "-A"});
    std::string root = repo.commit_file("x.txt", "x\n", "root");
    // A move with unchanged content is what -M has to detect, giving one R instead of a D and an
    // A.
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.git({"rm", "-q", "x.txt"});
    repo.write(std::string("caf\xE9.txt"), "latin-1 name\n");  // not valid UTF-8
    repo.write("keep.txt", "changed\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "second"});
    std::string second = repo.git({"rev-parse", "HEAD"});
    second.erase(second.find_last_not_of('\n') + 1);
    // Reuses the tree of its parent, so the commit has an id but no changes.
    std::string empty = repo.git({"commit-tree", "-p", second, "-m", "nothing", second + "^{tree}"});
    empty.erase(empty.find_last_not_of('\n') + 1);

    // diff-tree --stdin reads one commit id per line.
    std::string input = root + "\n" + second + "\n" + empty + "\n";
    // --root makes the first commit show its files and --always prints the id of a commit without
    // changes. Without them, root and empty would have nothing to find in the map.
    auto r = repo.git_result({"diff-tree", "--stdin", "-r", "-z", "-M", "--name-status", "--root", "--always",
                              "--diff-merges=first-parent"},
                             input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto m = parse_backup_files(r.out);
    ASSERT_EQ(m.size(), 3u);
    // root commit: compared with the empty tree
    ASSERT_EQ(m[root].size(), 3u);
    EXPECT_EQ(m[root][0].status, "A");
    EXPECT_EQ(m[root][0].path, "keep.txt");
    // second: rename listed once under its new path, deletion, modification, lossy name
    const auto& f = m[second];
    // Returns null for a path that is not listed, so lookups that might fail are asserted before
    // they are dereferenced.
    auto find = [&](std::string_view path) -> const BackupFileEntry* {
        for (const auto& e : f)
            if (e.path == path) return &e;
        return nullptr;
    };
    ASSERT_EQ(f.size(), 4u);
    ASSERT_TRUE(find("new name.txt"));
    EXPECT_EQ(find("new name.txt")->status, "R");
    EXPECT_FALSE(find("old name.txt"));
    EXPECT_EQ(find("x.txt")->status, "D");
    EXPECT_EQ(find("keep.txt")->status, "M");
    // The single byte E9 is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD. The
    // lossy flag tells that the shown path is not the real name.
    const BackupFileEntry* lossy = find("caf\xEF\xBF\xBD.txt");
    ASSERT_TRUE(lossy);
    EXPECT_TRUE(lossy->lossy);
    EXPECT_EQ(lossy->status, "A");
    EXPECT_FALSE(find("keep.txt")->lossy);
    // a commit that changes nothing is still known, with no files
    ASSERT_TRUE(m.count(empty));
    // Looking up with operator[] inserts an empty list for an unknown id, so only the count check
    // before it proves that the commit was parsed.
    EXPECT_TRUE(m[empty].empty());
}

TEST(ParseBackupFiles, PathThatLooksLikeACommitIdIsAPath) {
    std::string id(40, 'a');
    std::string hexname(40, 'b');
    // Position decides what a token is. After M comes one path, even one of 40 hex digits; after
    // R087 come two, the old and the new. The score 087 is dropped from the status.
    std::string raw = id + '\0' + "M" + '\0' + hexname + '\0' + "R087" + '\0' + "src" + '\0' + "dst" + '\0';
    auto m = parse_backup_files(raw);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[id].size(), 2u);
    EXPECT_EQ(m[id][0].path, hexname);
    EXPECT_EQ(m[id][1].path, "dst");
    EXPECT_EQ(m[id][1].status, "R");
    // pairs before any commit id are dropped; empty tokens are ignored
    auto n = parse_backup_files(std::string("M\0x\0\0", 5) + id + std::string("\0\0A\0y\0", 7));
    // The first literal holds a pair that has no commit yet, M and x, so only y under the id
    // remains. The explicit lengths are needed because the strings contain NUL bytes.
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[id].size(), 1u);
    EXPECT_EQ(n[id][0].path, "y");
}

// Compares whole strings, so key order counts as well. Entry a leaves worktree unset and must give
// null; entry b leaves timestamp and files unset and must give 0 and an empty array.
TEST(EncodeBackupList, EveryKeyAlwaysWritten) {
    BackupListResponse r;
    r.repo_id = "r1";
    BackupEntry a;
    a.ref_name = "refs/larchbow/backup/1750000000000-discard";
    a.sha = "abc";
    a.timestamp = 1750000000000;
    a.reason = "discard";
    a.kind = BackupKind::Snapshot;
    a.files.push_back({"M", "a\"b", false});
    // The replacement character must be written as its three raw bytes, not as an escape. The
    // expected text puts them in an ordinary literal because raw literals do not process hex
    // escapes.
    a.files.push_back({"A", "caf\xEF\xBF\xBD", true});
    BackupEntry b;
    b.ref_name = "refs/larchbow/backup/keep";
    b.sha = "def";
    b.reason = "keep";
    b.kind = BackupKind::Pinned;
    b.worktree = "/w";
    r.backups = {a, b};
    EXPECT_EQ(
        encode(r),
        R"({"repo_id":"r1","backups":[{"ref_name":"refs/larchbow/backup/1750000000000-discard","sha":"abc",)"
        R"("timestamp":1750000000000,"reason":"discard","kind":"snapshot","worktree":null,"files":[)"
        R"({"status":"M","path":"a\"b","lossy":false},{"status":"A","path":"caf)"
        "\xEF\xBF\xBD"
        R"(","lossy":true}]},{"ref_name":"refs/larchbow/backup/keep","sha":"def","timestamp":0,)"
        R"("reason":"keep","kind":"pinned","worktree":"/w","files":[]}]})");
    EXPECT_EQ(encode(BackupListResponse{"r2", {}}), R"({"repo_id":"r2","backups":[]})");
}

}  // namespace
}  // namespace lb
