// git_show_commit_files and git_diff_commit_file: the parser on real diff-tree output, and the
// commands through the dispatcher.
#include <gtest/gtest.h>

#include "src/git/diff/commit_files.h"
#include "src/git/process/guard.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;

// The argument list of the commit's listing, as Git receives it.
std::vector<std::string> listing_args(std::string_view rev) {
    // The result of require_arg is dereferenced directly, so rev has to be a revision it accepts.
    return commit_files_args(*require_arg(rev, "sha")).argv();
}

// Turns each file into one line, such as "R renamed.txt <- a.txt +1 -0", so that a single
// comparison covers status, both paths, counts and order.
std::string describe(const std::vector<CommitFileChange>& files) {
    std::string s;
    for (const auto& f : files) {
        s += f.status + " " + f.path + (f.old_path ? " <- " + *f.old_path : "") + " +" +
             std::to_string(f.additions) + " -" + std::to_string(f.deletions) + "\n";
    }
    return s;
}

TEST(ParseCommitFiles, ReadsRawAndNumstatRecordsOfRealCommits) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n2\n");
    // A blank, a tab and a non-ASCII letter in one name: the tab also separates numstat's fields,
    // so the parser may not cut the path at it.
    repo.write("sp ace \xc3\xa9\t.txt", "x\n");
    // The length is given because a plain C string would end at the NUL. That NUL is what makes
    // Git treat the file as binary, and numstat then prints "-" for both counts, read as 0.
    repo.write("b.bin", std::string("\0\1", 2));
    // Raw records begin with a colon as well, so a path like this must not be mistaken for the
    // start of one.
    repo.write(":colon", "c\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "root"});
    EXPECT_EQ(listing_args("HEAD"),
              (std::vector<std::string>{"diff-tree", "-M", "--no-commit-id", "-r", "--root",
                                        "--diff-merges=first-parent", "--raw", "--numstat", "-z", "HEAD"}));
    EXPECT_EQ(describe(parse_commit_files(repo.git(listing_args("HEAD")))),
              "A :colon +1 -0\nA a.txt +2 -0\nA b.bin +0 -0\nA sp ace \xc3\xa9\t.txt +1 -0\n");

    repo.git({"mv", "a.txt", "renamed.txt"});
    // The new file has 6 bytes, 4 of them from the old one. That is over the half Git asks for by
    // default, so the edited file still counts as a rename.
    repo.write("renamed.txt", "1\n2\n3\n");
    repo.write("b.bin", std::string("\0\2", 2));
    // Without literal pathspecs Git would read the leading colon as pathspec magic and not as part
    // of the name.
    repo.git({"--literal-pathspecs", "rm", "-q", ":colon"});
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "second"});
    // A moved file is one rename record, with the counts of its numstat record.
    EXPECT_EQ(describe(parse_commit_files(repo.git(listing_args("HEAD")))),
              "D :colon +0 -1\nM b.bin +0 -0\nR renamed.txt <- a.txt +1 -0\n");
}

TEST(ParseCommitFiles, SkipsRecordsItCannotRead) {
    using namespace std::string_literals;
    EXPECT_EQ(describe(parse_commit_files("")), "");
    // A type change "T" is reported as "M", and a "-" count as 0 while its neighbour 5 is kept.
    // The literal is split in two because "\0" followed directly by "5" would be a single octal
    // escape.
    EXPECT_EQ(describe(parse_commit_files(":100644 100644 a b T\0x\0"s
                                          "5\t-\tx\0"s)),
              "M x +5 -0\n");
    // The score after "C" is dropped and two paths are read, the former one first. With no numstat
    // record the counts stay 0.
    EXPECT_EQ(describe(parse_commit_files(":100644 100644 a b C75\0from\0to\0"s)), "C from +0 -0\n");
    // A record that ends before its path yields no file.
    EXPECT_EQ(describe(parse_commit_files(":100644 100644 a b M\0"s)), "");
    // The unreadable record in the middle is passed over and the numstat record after it still
    // finds its file. "+7" reads as 7, and the number too large for a count as 0.
    EXPECT_EQ(describe(parse_commit_files(":1 1 a b M\0y\0nonsense\0+7\t99999999999\ty\0"s)), "M y +7 -0\n");
}

class CommitInspection : public ::testing::Test, protected test::RepoSession {
  protected:
    const std::string& id = repo_id;
    std::string root, second, merge;

    // Builds a root commit, then two lines of history from it: side adds side.txt, main changes
    // a.txt. The merge joins them, giving the tests a commit without a parent, one with one parent
    // and one with two.
    void SetUp() override {
        repo.write("a.txt", "1\n2\n");
        repo.write("\xc3\xa9 t\xc3\xa9.txt", "e\n");
        repo.write("b.bin", std::string("\0\1", 2));
        repo.write("same.txt", "s\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-q", "-m", "root"});
        root = rev("HEAD");
        repo.git({"checkout", "-q", "-b", "side"});
        repo.commit_file("side.txt", "side\n", "side");
        // Back to main before the next commit, so that the branches part and "second" becomes the
        // first parent of the merge.
        repo.git({"checkout", "-q", "main"});
        second = repo.commit_file("a.txt", "1\n2\n3\n", "second");
        repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
        merge = rev("HEAD");
    }
};

TEST_F(CommitInspection, ListsTheFilesOfRootOrdinaryAndMergeCommits) {
    // The root has no parent, so all its files are listed as added. The binary one counts 0 lines.
    EXPECT_EQ(call("git_show_commit_files", {{"repo_id", id}, {"sha", root}}).value,
              R"({"repo_id":")" + id + R"(","sha":")" + root +
                  R"(","files":[{"path":"a.txt","status":"A","additions":2,"deletions":0},)"
                  R"({"path":"b.bin","status":"A","additions":0,"deletions":0},)"
                  R"({"path":"same.txt","status":"A","additions":1,"deletions":0},)"
                  "{\"path\":\"\xc3\xa9 t\xc3\xa9.txt\",\"status\":\"A\",\"additions\":1,\"deletions\":0}]}");
    // main~1 is the commit "second". The answer repeats the revision as it was sent and does not
    // replace it by the hash.
    EXPECT_EQ(call("git_show_commit_files", {{"repo_id", id}, {"sha", "main~1"}}).value,
              R"({"repo_id":")" + id +
                  R"(","sha":"main~1","files":[{"path":"a.txt","status":"M","additions":1,"deletions":0}]})");
    // The revision as sent: with blanks around it Git names no commit, and says so.
    auto padded = json::parse(call("git_show_commit_files", {{"repo_id", id}, {"sha", " main~1 "}}).value);
    EXPECT_EQ(padded["code"], "git_command_failed");
    EXPECT_NE(padded["git_stderr"].get<std::string>().find("' main~1 '"), std::string::npos) << padded;
    // A merge lists what it brought in over its first parent.
    auto m = json::parse(call("git_show_commit_files", {{"repo_id", id}, {"sha", merge}}).value);
    // The change to a.txt is already in the first parent, so side.txt alone is listed.
    EXPECT_EQ(m["files"], json::parse(R"([{"path":"side.txt","status":"A","additions":1,"deletions":0}])"));
}

// A moved file is one "R" record with its former path, not a deletion and an addition; a move with
// an edit counts only the edit.
TEST_F(CommitInspection, AMovedFileIsListedAsOneRename) {
    repo.git({"mv", "a.txt", "moved a.txt"});
    // git mv does not create the target's folder, so it has to be there first.
    std::filesystem::create_directory(repo.path() / "dir");
    repo.git({"mv", "same.txt", "dir/same.txt"});
    repo.write("moved a.txt", "1\n2\n3\n4\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "move"});
    // The request leaves repo_id out and the answer still carries it. The files come in the order
    // of their new paths, and the edited one counts just its fourth line.
    EXPECT_EQ(call("git_show_commit_files", {{"sha", "HEAD"}}).value,
              R"({"repo_id":")" + id +
                  R"(","sha":"HEAD","files":[{"path":"dir/same.txt","old_path":"same.txt","status":"R",)"
                  R"("additions":0,"deletions":0},)"
                  R"({"path":"moved a.txt","old_path":"a.txt","status":"R","additions":1,"deletions":0}]})");
}

TEST_F(CommitInspection, DiffsOneFileAgainstTheFirstParentOrTheEmptyTree) {
    auto r = json::parse(
        call("git_diff_commit_file", {{"repo_id", id}, {"sha", root}, {"path", "\xc3\xa9 t\xc3\xa9.txt"}})
            .value);
    EXPECT_EQ(r["sha"], root);
    EXPECT_EQ(r["file"],
              json::parse(R"({"path":"\u00e9 t\u00e9.txt","status":"M","hunks":[{"header":"@@ -0,0 +1 @@",)"
                          R"("old_start":0,"old_lines":0,"new_start":1,"new_lines":1,"lines":[{"type":"add",)"
                          R"("content":"e"}]}],"is_binary":false,"additions":1,"deletions":0})"));

    auto s = json::parse(
        call("git_diff_commit_file", {{"repo_id", id}, {"sha", second}, {"path", "a.txt"}}).value);
    EXPECT_EQ(s["file"]["hunks"][0]["header"], "@@ -1,2 +1,3 @@");
    EXPECT_EQ(s["file"]["additions"], 1);

    auto mf = json::parse(
        call("git_diff_commit_file", {{"repo_id", id}, {"sha", merge}, {"path", "side.txt"}}).value);
    EXPECT_EQ(mf["file"]["additions"], 1);
    // An old start of 0 means an empty old side: the first parent has no side.txt.
    EXPECT_EQ(mf["file"]["hunks"][0]["old_start"], 0);

    // A path the commit did not change, and a binary file.
    EXPECT_EQ(
        call("git_diff_commit_file", {{"repo_id", id}, {"sha", second}, {"path", "same.txt"}}).value,
        R"({"repo_id":")" + id + R"(","sha":")" + second +
            R"(","file":{"path":"same.txt","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0}})");
    auto bin =
        json::parse(call("git_diff_commit_file", {{"repo_id", id}, {"sha", root}, {"path", "b.bin"}}).value);
    EXPECT_EQ(bin["file"]["is_binary"], true);
    EXPECT_EQ(bin["file"]["path"], "b.bin");

    // A revision that is not a commit is compared with the empty tree; a folder gives its first
    // changed file.
    auto tree = json::parse(
        call("git_diff_commit_file", {{"repo_id", id}, {"sha", second + "^{tree}"}, {"path", "a.txt"}})
            .value);
    // Against the empty tree all three lines of a.txt are additions, whereas the commit itself
    // added one.
    EXPECT_EQ(tree["file"]["additions"], 3);
    EXPECT_EQ(tree["file"]["hunks"][0]["old_start"], 0);
    repo.write("dir/x.txt", "x\n");
    repo.write("dir/y.txt", "y\n");
    repo.git({"add", "dir"});
    repo.git({"commit", "-q", "-m", "dir"});
    auto dir =
        json::parse(call("git_diff_commit_file", {{"repo_id", id}, {"sha", "HEAD"}, {"path", "dir"}}).value);
    // dir/y.txt changed in the same commit; the answer holds a single file, so it is left out.
    EXPECT_EQ(dir["file"]["path"], "dir/x.txt");
}

TEST_F(CommitInspection, RefusesBadRevisionsAndReportsUnknownOnes) {
    struct Case {
        std::string cmd;
        json req;
        std::string code;
        std::string message;
    };
    // The first three rows name an unknown repository and are still told about the sha, so that
    // check comes before the lookup. The dash rule keeps a revision from reaching Git as an
    // option.
    for (const auto& c : std::vector<Case>{
             {"git_show_commit_files",
              {{"repo_id", "unknown"}, {"sha", "  "}},
              "invalid_argument",
              "sha must not be empty"},
             {"git_show_commit_files",
              {{"repo_id", "unknown"}, {"sha", "-p"}},
              "invalid_argument",
              "sha must not start with \"-\""},
             {"git_diff_commit_file",
              {{"repo_id", "unknown"}, {"sha", "--output=x"}, {"path", "a"}},
              "invalid_argument",
              "sha must not start with \"-\""},
             {"git_diff_commit_file",
              {{"repo_id", id}, {"sha", "HEAD"}, {"path", ""}},
              "invalid_path",
              "path must not be empty"},
         }) {
        auto r = call(c.cmd, c.req);
        ASSERT_FALSE(r.ok) << r.value;
        auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], c.code) << c.req.dump();
        EXPECT_EQ(e["message"], c.message) << c.req.dump();
        // Null even in the row with a known repository: a request refused for its arguments
        // carries no id.
        EXPECT_TRUE(e["repo_id"].is_null());
    }
    for (const std::string cmd : {"git_show_commit_files", "git_diff_commit_file"}) {
        // The path is sent to both commands, although the listing is called without one elsewhere.
        auto r = call(cmd, {{"repo_id", id}, {"sha", "no-such-rev"}, {"path", "a.txt"}});
        ASSERT_FALSE(r.ok);
        auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], "git_command_failed");
        // A well-formed revision gets as far as Git, and the failure then names the repository and
        // carries Git's own text.
        EXPECT_EQ(e["repo_id"], id);
        EXPECT_FALSE(e["git_stderr"].get<std::string>().empty());
    }
}

}  // namespace
}  // namespace lb
