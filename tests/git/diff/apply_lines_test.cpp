// git_apply_lines through the dispatcher: staging, unstaging and discarding single lines leave
// exactly the expected bytes in the index and the work tree.
#include <gtest/gtest.h>

#include "tests/git/diff/diff_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using test::json;

// Each test gets its own fixture object, and with it the repository session whose repo, repo_id
// and call the helpers below use.
class ApplyLines : public ::testing::Test, protected test::RepoSession {
  protected:
    // A short name for the session's repo_id. The base class is constructed before this member, so
    // the reference has something to bind to.
    const std::string& id = repo_id;

    // The first hunk of git_diff_file's answer for `path`.
    json hunk(const std::string& path, bool staged) {
        // With staged true the hunk compares HEAD with the index, with false the index with the
        // work tree. A test must ask for the side its patch is meant for.
        auto r = call("git_diff_file", {{"repo_id", id}, {"path", path}, {"staged", staged}});
        EXPECT_TRUE(r.ok) << r.value;
        auto files = json::parse(r.value)["files"];
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
        // The caller's own checks on the hunk stop the test.
        EXPECT_FALSE(files[0]["hunks"].empty()) << r.value;
        return files[0]["hunks"][0];
    }
    // Sends every flag explicitly. With worktree false the patch goes to the index; with true it
    // discards from the work tree, which is refused unless confirm is true as well.
    CallResult apply(const std::string& path, const std::string& patch, bool reverse, bool worktree,
                     bool confirm) {
        return call("git_apply_lines", {{"repo_id", id},
                                        {"path", path},
                                        {"patch", patch},
                                        {"reverse", reverse},
                                        {"worktree", worktree},
                                        {"confirm", confirm}});
    }
    // An empty revision before the colon makes Git print the staged blob, so this reads the index
    // whatever the work tree holds.
    std::string index_bytes(const std::string& path) { return repo.git({"show", ":" + path}); }
    // Lists the backup refs one per line. An empty string therefore means that no snapshot was
    // made, which the tests use to show that a refusal or an index change left none.
    std::string backups() {
        return repo.git({"for-each-ref", "--format=%(refname)", "refs/larchbow/backup"});
    }
};

TEST_F(ApplyLines, StagesThenUnstagesOneLineOfAHunk) {
    repo.commit_file("lines.txt", "1\n2\n3\n4\n5\n", "init");
    repo.write("lines.txt", "1\nA\n3\nB\n5\n");
    // Lines of the hunk: " 1" "-2" "-4"... as Git orders them: 1, -2, +A, 3, -4, +B, 5.
    auto h = hunk("lines.txt", false);
    // Three context lines, two deletions and two additions make seven. The checks pin the order
    // because the patch below picks lines by their position.
    ASSERT_EQ(h["lines"].size(), 7u);
    ASSERT_EQ(h["lines"][1]["content"], "2");
    ASSERT_EQ(h["lines"][2]["content"], "A");

    // The positions count from zero: 1 is the deletion of "2" and 2 the addition of "A". The other
    // change is not chosen, so the index must keep "4" and get no "B".
    auto staged = apply("lines.txt", test::line_patch("lines.txt", h, {1, 2}, false), false, false, false);
    ASSERT_TRUE(staged.ok) << staged.value;
    EXPECT_EQ(staged.value, R"({"repo_id":")" + id + R"(","ok":true})");
    EXPECT_EQ(index_bytes("lines.txt"), "1\nA\n3\n4\n5\n");
    // Staging works on the index alone; the file on disk still has both changes.
    EXPECT_EQ(repo.read("lines.txt"), "1\nA\n3\nB\n5\n");

    // Unstage the addition only: the index keeps the deletion of "2".
    auto sh = hunk("lines.txt", true);
    // The hunk was read again from the staged side, as the index now differs from HEAD by this one
    // change. "A" happens to stand at position 2 there too.
    ASSERT_EQ(sh["lines"][2]["content"], "A");
    // Position 2 without position 1 takes "A" out and does not bring "2" back, so the index ends
    // as 1, 3, 4, 5, a state neither HEAD nor the work tree ever had.
    auto unstaged = apply("lines.txt", test::line_patch("lines.txt", sh, {2}, true), true, false, false);
    ASSERT_TRUE(unstaged.ok) << unstaged.value;
    EXPECT_EQ(index_bytes("lines.txt"), "1\n3\n4\n5\n");
    EXPECT_EQ(repo.read("lines.txt"), "1\nA\n3\nB\n5\n");
    EXPECT_EQ(backups(), "");
}

TEST_F(ApplyLines, DiscardsOneLineAfterABackup) {
    repo.commit_file("lines.txt", "1\n2\n3\n", "init");
    repo.write("lines.txt", "1\nX\n2\nY\n3\n");
    auto h = hunk("lines.txt", false);
    // The hunk reads 1, +X, 2, +Y, 3, which puts "Y" at position 3.
    ASSERT_EQ(h["lines"][3]["content"], "Y");
    const auto patch = test::line_patch("lines.txt", h, {3}, true);

    // The patch is built as for unstaging, yet reverse is false here and in the confirmed call
    // below: with worktree true the added line is taken out without that flag.
    auto refused = apply("lines.txt", patch, false, true, false);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(json::parse(refused.value)["message"], "destructive operation requires confirm: true");
    // The refusal comes before any effect: the file is untouched and no snapshot was written.
    EXPECT_EQ(repo.read("lines.txt"), "1\nX\n2\nY\n3\n");
    EXPECT_EQ(backups(), "");

    auto done = apply("lines.txt", patch, false, true, true);
    ASSERT_TRUE(done.ok) << done.value;
    // "X" was not chosen and stays. The index never held either line, so it must come out
    // unchanged.
    EXPECT_EQ(repo.read("lines.txt"), "1\nX\n2\n3\n");
    EXPECT_EQ(index_bytes("lines.txt"), "1\n2\n3\n");
    // The snapshot holds the discarded line.
    auto ref = backups();
    // This must stop the test when there is no ref, since pop_back on an empty string is
    // undefined.
    ASSERT_NE(ref, "");
    // Drops the newline that ends the ref's line. A second ref would leave a newline inside the
    // name and make the git show below fail.
    ref.pop_back();
    EXPECT_EQ(repo.git({"show", ref + ":lines.txt"}), "1\nX\n2\nY\n3\n");
}

TEST_F(ApplyLines, StagesOneLineOfACrlfFile) {
    repo.commit_file("crlf.txt", "l1\r\nl2\r\nl3\r\n", "init");
    repo.write("crlf.txt", "l1\r\nL2\r\nl3\r\nl4\r\n");
    // A configuration that would refuse or "fix" a CR at the end of a line.
    repo.git({"config", "apply.whitespace", "error"});
    auto h = hunk("crlf.txt", false);
    // The five lines are l1, -l2, +L2, l3 and +l4.
    ASSERT_EQ(h["lines"].size(), 5u);
    // Only the LF separates lines; the CR belongs to the content and has to travel through the
    // answer and the patch back into the index.
    ASSERT_EQ(h["lines"][4]["content"], "l4\r");
    auto r = apply("crlf.txt", test::line_patch("crlf.txt", h, {4}, false), false, false, false);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(index_bytes("crlf.txt"), "l1\r\nl2\r\nl3\r\nl4\r\n");
    // The second round stages the remaining change under the other setting, where the CR could be
    // stripped silently instead of causing an error.
    repo.git({"config", "apply.whitespace", "fix"});
    // The index has gained l4 since the first hunk was read, so l4 is now context and the old hunk
    // would no longer describe the index.
    auto h2 = hunk("crlf.txt", false);
    auto r2 = apply("crlf.txt", test::line_patch("crlf.txt", h2, {1, 2}, false), false, false, false);
    ASSERT_TRUE(r2.ok) << r2.value;
    EXPECT_EQ(index_bytes("crlf.txt"), "l1\r\nL2\r\nl3\r\nl4\r\n");
}

TEST_F(ApplyLines, AddsLinesOfAnUntrackedFileToTheIndex) {
    repo.commit_file("a.txt", "a\n", "init");
    repo.write("new.txt", "n1\nn2\nn3\n");
    // Asked for its header alone; the patch itself is written by hand, as a file missing from the
    // index needs the "new file" lines and /dev/null as its old side.
    auto h = hunk("new.txt", false);
    std::string patch =
        "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n";
    // The header still announces the three lines of the whole file while two follow. The command
    // has to accept this and go by the lines it is given.
    patch += h["header"].get<std::string>() + "\n+n1\n+n3\n";
    auto r = apply("new.txt", patch, false, false, false);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(index_bytes("new.txt"), "n1\nn3\n");
}

TEST_F(ApplyLines, APatchMayChangeOnlyTheFileItNames) {
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});
    repo.write("a.txt", "A\n");
    repo.write("b.txt", "B\n");
    // The first section is allowed by itself. The second one names b.txt, and that must refuse the
    // patch as a whole instead of applying the first half.
    const std::string two_files =
        "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+A\n"
        "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b\n+B\n";
    // A patch without a "diff --git" line, so its file is named by the ---/+++ lines alone.
    const std::string traditional = "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b\n+B\n";
    const std::string rename =
        "diff --git a/a.txt b/c.txt\nsimilarity index 100%\nrename from a.txt\nrename to c.txt\n";
    for (const auto& [patch, worktree] : std::vector<std::pair<std::string, bool>>{
             {two_files, false}, {two_files, true}, {traditional, false}, {rename, false}}) {
        // The worktree value is passed as reverse too, and confirm is true throughout, so that the
        // refusal seen is the one about the path and not the one about confirmation.
        auto r = apply("a.txt", patch, worktree, worktree, true);
        ASSERT_FALSE(r.ok) << patch;
        auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], "invalid_argument");
        // rfind with start 0 matches at the beginning only, so this is a "starts with" test. The
        // name that follows differs from case to case.
        EXPECT_EQ(e["message"].get<std::string>().rfind("patch may only change a.txt, but it names ", 0), 0u)
            << e["message"];
    }
    // HEAD's bytes in the index and the edited ones on disk show that no section was applied, not
    // even the permitted one, and the empty backup list that no snapshot preceded the refusal.
    EXPECT_EQ(index_bytes("a.txt"), "a\n");
    EXPECT_EQ(index_bytes("b.txt"), "b\n");
    EXPECT_EQ(repo.read("a.txt"), "A\n");
    EXPECT_EQ(repo.read("b.txt"), "B\n");
    EXPECT_EQ(backups(), "");
}

// Git's numstat names a renamed or copied file by its new name only: a section that renames or
// copies another file onto the checked path must still be refused, in the index and in the work
// tree alike.
TEST_F(ApplyLines, APatchMayNotRenameOrCopyAnotherFileOntoTheOneItNames) {
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});
    repo.write("c.txt", "b\n");  // untracked, as a file whose lines are staged would be
    struct Case {
        std::string path;
        std::string patch;
        bool worktree;
    };
    // In the index cases the source b.txt is tracked, so Git itself could carry out the rename or
    // copy. The work tree cases name a source that does not exist: undoing such a rename would
    // move a.txt away to z.txt.
    for (const auto& c : std::vector<Case>{
             {"c.txt",
              "diff --git a/b.txt b/c.txt\nsimilarity index 100%\nrename from b.txt\nrename to c.txt\n",
              false},
             {"c.txt", "diff --git a/b.txt b/c.txt\nsimilarity index 100%\ncopy from b.txt\ncopy to c.txt\n",
              false},
             {"a.txt",
              "diff --git a/z.txt b/a.txt\nsimilarity index 100%\nrename from z.txt\nrename to a.txt\n",
              true},
             {"a.txt", "diff --git a/z.txt b/a.txt\nsimilarity index 100%\ncopy from z.txt\ncopy to a.txt\n",
              true},
         }) {
        auto r = apply(c.path, c.patch, false, c.worktree, true);
        ASSERT_FALSE(r.ok) << c.patch;
        auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], "invalid_argument") << c.patch;
        EXPECT_EQ(e["message"], "patch may only change " + c.path + ", but it renames or copies another file")
            << c.patch;
    }
    // c.txt was not added and b.txt not removed; a rename carried out in the index would have done
    // both.
    EXPECT_EQ(repo.git({"ls-files"}), "a.txt\nb.txt\n");
    EXPECT_EQ(repo.read("a.txt"), "a\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "z.txt"));
    EXPECT_EQ(backups(), "");
}

TEST_F(ApplyLines, RefusalsAndGitFailures) {
    repo.commit_file("a.txt", "a\nb\n", "init");
    repo.write("a.txt", "a\nc\n");
    struct Case {
        json req;
        std::string code;
        std::string message;
    };
    // The rows fix the order of the checks. The first lacks confirm too but is told about the
    // blank patch; the second has an unknown repository but is told about confirm. The third
    // leaves worktree out, which counts as false, and so gets as far as the repository lookup.
    for (const auto& c : std::vector<Case>{
             {{{"repo_id", id}, {"path", "a.txt"}, {"patch", " \n\t\n"}, {"worktree", true}},
              "invalid_argument",
              "patch must not be empty"},
             {{{"repo_id", "unknown"}, {"path", "a.txt"}, {"patch", "x"}, {"worktree", true}},
              "invalid_argument",
              "destructive operation requires confirm: true"},
             {{{"repo_id", "unknown"}, {"path", "a.txt"}, {"patch", "x"}},
              "repo_not_found",
              "unknown repo_id: unknown"},
             {{{"repo_id", id}, {"path", ".git/config"}, {"patch", "x"}},
              "path_outside_repo",
              "path inside .git is rejected: .git/config"},
         }) {
        // Calls the command directly, because the apply helper sends every flag and could not
        // leave one out.
        auto r = call("git_apply_lines", c.req);
        ASSERT_FALSE(r.ok);
        auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], c.code) << c.req.dump();
        EXPECT_EQ(e["message"], c.message) << c.req.dump();
    }
    // Context that no longer matches: Git's message, nothing changed.
    auto stale = apply(
        "a.txt", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n a\n-zzz\n+c\n",
        false, false, false);
    ASSERT_FALSE(stale.ok);
    auto e = json::parse(stale.value);
    EXPECT_EQ(e["code"], "git_command_failed");
    // Here Git did run on a known repository, and the error carries its id.
    EXPECT_EQ(e["repo_id"], id);
    EXPECT_NE(e["git_stderr"].get<std::string>().find("patch does not apply"), std::string::npos)
        << e["git_stderr"];
    EXPECT_EQ(index_bytes("a.txt"), "a\nb\n");
}

}  // namespace
}  // namespace lb
