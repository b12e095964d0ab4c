// git_diff and git_diff_file through the dispatcher on real repositories.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "tests/git/diff/diff_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using test::json;

class DiffCommands : public ::testing::Test, protected test::RepoSession {
  protected:
    // Binds to the session's repo_id, which as part of a base class exists before this member
    // does.
    const std::string& id = repo_id;
};

TEST_F(DiffCommands, CleanTreeAnswersNoFiles) {
    repo.commit_file("a.txt", "a\n", "init");
    EXPECT_EQ(call("git_diff", {{"repo_id", id}}).value, R"({"repo_id":")" + id + R"(","files":[]})");
    EXPECT_EQ(call("git_diff", {{"repo_id", id}, {"staged", true}}).value,
              R"({"repo_id":")" + id + R"(","files":[]})");
}

// The table of real changes: every answer is compared as the exact text the interface receives.
TEST_F(DiffCommands, UnstagedAndStagedDiffsOfATableOfChanges) {
    repo.write("text.txt", "one\ntwo\nthree\n");
    repo.write("old name.txt", "r1\nr2\nr3\nr4\n");
    // The explicit length keeps the NUL, by which Git recognises the file as binary.
    repo.write("image.bin", std::string("\0\1\2", 3));
    repo.write("nonl.txt", "a\nb");
    repo.write("tool.sh", "echo\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});

    // Staged: a rename, an empty new file, a binary change.
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write("empty.txt", "");
    repo.write("image.bin", std::string("\0\1\3", 3));
    // Everything edited so far goes into the index here. The edits below must come after this
    // line, or they would be staged too and the unstaged answer would be empty.
    repo.git({"add", "-A"});
    // Unstaged: a text change, "\ No newline" on both sides, a mode change only; and an untracked file.
    repo.write("text.txt", "one\nTWO\nthree\n");
    repo.write("nonl.txt", "a\nc");
    ::chmod((repo.path() / "tool.sh").c_str(), 0755);
    repo.write("untracked.txt", "u1\nu2\n");

    // The common opening of the answers; each expectation supplies the records and closes the
    // brackets itself.
    const std::string pre = R"({"repo_id":")" + id + R"(","files":[)";
    EXPECT_EQ(
        call("git_diff", {{"repo_id", id}}).value,
        pre +
            R"({"path":"nonl.txt","status":"M","hunks":[{"header":"@@ -1,2 +1,2 @@","old_start":1,"old_lines":2,)"
            R"("new_start":1,"new_lines":2,"lines":[{"type":"context","content":"a"},{"type":"del","content":"b"},)"
            R"({"type":"add","content":"c"}]}],"is_binary":false,"additions":1,"deletions":1},)"
            R"({"path":"text.txt","status":"M","hunks":[{"header":"@@ -1,3 +1,3 @@","old_start":1,"old_lines":3,)"
            R"("new_start":1,"new_lines":3,"lines":[{"type":"context","content":"one"},{"type":"del","content":"two"},)"
            R"({"type":"add","content":"TWO"},{"type":"context","content":"three"}]}],"is_binary":false,)"
            R"("additions":1,"deletions":1},)"
            R"({"path":"tool.sh","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0}]})");
    // The new empty file has status "M" like the others, and the rename appears under its new name
    // alone, without hunks, as its content did not change.
    EXPECT_EQ(
        call("git_diff", {{"repo_id", id}, {"staged", true}}).value,
        pre +
            R"({"path":"empty.txt","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0},)"
            R"({"path":"image.bin","status":"M","hunks":[],"is_binary":true,"additions":0,"deletions":0},)"
            R"({"path":"new name.txt","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0}]})");
    // `staged` null is the unstaged side.
    EXPECT_EQ(call("git_diff", {{"repo_id", id}, {"staged", nullptr}}).value,
              call("git_diff", {{"repo_id", id}}).value);

    // The untracked file, as one added hunk.
    EXPECT_EQ(
        call("git_diff_file", {{"repo_id", id}, {"path", "untracked.txt"}}).value,
        pre +
            R"J({"path":"untracked.txt","status":"A","hunks":[{"header":"@@ -0,0 +1,2 @@ (new file)",)J"
            R"("old_start":0,"old_lines":0,"new_start":1,"new_lines":2,"lines":[{"type":"add","content":"u1"},)"
            R"({"type":"add","content":"u2"}]}],"is_binary":false,"additions":2,"deletions":0}]})");
    // A tracked file whose only change is its mode keeps its own record.
    auto mode = ok("git_diff_file", {{"repo_id", id}, {"path", "tool.sh"}});
    // The diff of this file has no hunks either, but it must not be answered like the untracked
    // file above, with "A" and its whole content as added lines.
    EXPECT_EQ(mode["files"][0]["status"], "M");
    EXPECT_TRUE(mode["files"][0]["hunks"].empty());
}

TEST_F(DiffCommands, TheUsersConfigurationDoesNotChangeTheAnswers) {
    repo.write("a b.txt", "1\n2\n3\n");
    repo.write("\xc3\xa9t\xc3\xa9.txt", "x\n");
    repo.write("move me.txt", "m1\nm2\nm3\nm4\nm5\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});
    repo.write("a b.txt", "1\n\n3\n");
    repo.write("\xc3\xa9t\xc3\xa9.txt", "y\n");
    repo.git({"mv", "move me.txt", "moved.txt"});
    // These three answers are taken before any setting is changed and serve as the reference for
    // the calls after the loop.
    const auto unstaged = call("git_diff", {{"repo_id", id}}).value;
    const auto staged = call("git_diff", {{"repo_id", id}, {"staged", true}}).value;
    const auto one = call("git_diff_file", {{"repo_id", id}, {"path", "\xc3\xa9t\xc3\xa9.txt"}}).value;
    // Makes sure the reference itself is right: equal but empty answers would otherwise pass the
    // comparisons below.
    EXPECT_NE(unstaged.find("\"path\":\"a b.txt\""), std::string::npos) << unstaged;
    EXPECT_NE(staged.find("\"path\":\"moved.txt\""), std::string::npos) << staged;

    // Each of these settings alters how Git prints or pairs changes: prefixes, colours, an
    // external program, renames, quoting of names. They stay set together, so the later calls run
    // under all of them at once.
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"diff.noprefix", "true"},
             {"diff.mnemonicPrefix", "true"},
             {"color.ui", "always"},
             {"color.diff", "always"},
             {"diff.external", "/bin/false"},
             {"diff.renames", "false"},
             {"diff.suppressBlankEmpty", "true"},
             {"diff.submodule", "log"},
             {"core.quotePath", "true"},
         }) {
        repo.git({"config", k, v});
    }
    EXPECT_EQ(call("git_diff", {{"repo_id", id}}).value, unstaged);
    EXPECT_EQ(call("git_diff", {{"repo_id", id}, {"staged", true}}).value, staged);
    EXPECT_EQ(call("git_diff_file", {{"repo_id", id}, {"path", "\xc3\xa9t\xc3\xa9.txt"}}).value, one);
}

// A file whose recorded times alone no longer match is no change: the answers are those of before,
// and the diff leaves the index as it found it (it takes no lock on it and writes no refreshed
// copy).
TEST_F(DiffCommands, AFileWhoseTimesAloneChangedIsNoChangeAndTheIndexIsLeftAsItWas) {
    repo.write("same.txt", "s1\ns2\n");
    repo.write("edited.txt", "e1\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});
    repo.write("edited.txt", "e2\n");
    // Each entry is a command with its request, so the same calls can be made before and after the
    // times change.
    const std::pair<const char*, json> calls[] = {
        {"git_diff", json::object()},
        {"git_diff_file", {{"path", "same.txt"}}},
        {"git_create_patch", json::object()},
        {"git_status", json::object()},
    };
    std::vector<std::string> before;
    for (const auto& [cmd, req] : calls) before.push_back(call(cmd, req).value);
    // Of the two files, only the edited one counts as changed; same.txt must not join it later.
    EXPECT_EQ(ok("git_diff")["files"].size(), 1u) << before[0];

    const auto same = repo.path() / "same.txt";
    // The content stays as it was while the time moves back an hour. Git can no longer trust the
    // recorded time and has to compare the content.
    std::filesystem::last_write_time(same, std::filesystem::last_write_time(same) - std::chrono::hours(1));
    // Read after the time was changed and before the commands run again. Had one of them refreshed
    // the entry of same.txt, the final comparison would find different bytes.
    const auto index = test::read_bytes(repo.path() / ".git/index");
    for (std::size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(call(calls[i].first, calls[i].second).value, before[i]);
    EXPECT_EQ(test::read_bytes(repo.path() / ".git/index"), index);
}

// A file that became a link is one record of both halves in every diff answer: what was taken
// away and what came in its place.
TEST_F(DiffCommands, APathWhoseTypeChangedIsOneRecordOfBothHalvesInEveryAnswer) {
    repo.commit_file("p", "now a file\n", "init");
    // The file has to go first, as creating a link fails where a path already exists.
    std::filesystem::remove(repo.path() / "p");
    // The target does not exist on purpose: the diff has to show the link's own text, "nowhere",
    // and not follow it.
    std::filesystem::create_symlink("nowhere", repo.path() / "p");
    // The first hunk takes away the whole file and the second brings in the link. The counts of
    // the one record add up both halves: one addition and one deletion.
    const auto want = json::parse(R"({"path":"p","status":"M","hunks":[
        {"header":"@@ -1 +0,0 @@","old_start":1,"old_lines":1,"new_start":0,"new_lines":0,
         "lines":[{"type":"del","content":"now a file"}]},
        {"header":"@@ -0,0 +1 @@","old_start":0,"old_lines":0,"new_start":1,"new_lines":1,
         "lines":[{"type":"add","content":"nowhere"}]}],
        "is_binary":false,"additions":1,"deletions":1})");
    const json files = json::array({want});
    EXPECT_EQ(ok("git_diff")["files"], files);
    EXPECT_EQ(ok("git_diff_file", {{"path", "p"}})["files"], files);
    // The same change is moved on from the work tree to the index and then to a commit, and each
    // place must give the same record.
    repo.git({"add", "p"});
    EXPECT_EQ(ok("git_diff", {{"staged", true}})["files"], files);
    EXPECT_EQ(ok("git_diff_file", {{"path", "p"}, {"staged", true}})["files"], files);
    repo.git({"commit", "-q", "-m", "a link"});
    EXPECT_EQ(ok("git_diff_commit_file", {{"sha", "HEAD"}, {"path", "p"}})["file"], want);
}

TEST_F(DiffCommands, DiffFileFindsItsPathOrAnswersTheDefaultRecord) {
    repo.write("dir/name with space \xc3\xa9.txt", "1\n");
    repo.write("kept.txt", "k\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "init"});
    repo.write("dir/name with space \xc3\xa9.txt", "2\n");
    // A lone \xe9 byte is not valid UTF-8, so this content cannot be shown as text lines.
    repo.write("latin1.txt", "caf\xe9\n");
    // Together with "pre" this surrounds a path to form the default record: status "M", no hunks,
    // no counts.
    const std::string def_tail =
        R"(","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0}]})";
    const std::string pre = R"({"repo_id":")" + id + R"(","files":[{"path":")";

    auto found = ok("git_diff_file", {{"repo_id", id}, {"path", "dir/name with space \xc3\xa9.txt"}});
    EXPECT_EQ(found["files"][0]["path"], "dir/name with space \xc3\xa9.txt");
    EXPECT_EQ(found["files"][0]["additions"], 1);

    struct Case {
        json req;
        std::string path;
    };
    // Four ways to the default record: content that is not UTF-8, a change that is not staged, a
    // folder, and an unchanged file. The folder does contain a changed file, but here it does not
    // stand in for it, unlike in git_diff_commit_file.
    for (const auto& c : std::vector<Case>{
             {{{"repo_id", id}, {"path", "latin1.txt"}}, "latin1.txt"},  // untracked, not UTF-8
             {{{"repo_id", id}, {"path", "dir/name with space \xc3\xa9.txt"}, {"staged", true}},
              "dir/name with space \xc3\xa9.txt"},
             {{{"repo_id", id}, {"path", "dir"}}, "dir"},
             {{{"repo_id", id}, {"path", "kept.txt"}, {"staged", true}}, "kept.txt"},
         }) {
        EXPECT_EQ(call("git_diff_file", c.req).value, pre + c.path + def_tail) << c.req.dump();
    }

    // An empty path is refused, and so is one that leads out of the repository, each with its own
    // code; neither gets the default record.
    auto blank = err("git_diff_file", {{"repo_id", id}, {"path", ""}});
    EXPECT_EQ(blank["code"], "invalid_path");
    EXPECT_EQ(blank["message"], "path must not be empty");
    auto outside = err("git_diff_file", {{"repo_id", id}, {"path", "../x"}});
    EXPECT_EQ(outside["code"], "path_outside_repo");
    auto unknown = err("git_diff", {{"repo_id", "nope"}});
    EXPECT_EQ(unknown["code"], "repo_not_found");
    EXPECT_EQ(unknown["message"], "unknown repo_id: nope");
}

TEST_F(DiffCommands, AFifoInTheWorkTreeDoesNotHoldTheCommand) {
    repo.commit_file("a.txt", "a\n", "init");
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a command that read the path like a file would hang.
    ASSERT_EQ(::mkfifo((repo.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(
        call("git_diff_file", {{"repo_id", id}, {"path", "pipe"}}).value,
        R"({"repo_id":")" + id +
            R"(","files":[{"path":"pipe","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0}]})");
}

TEST_F(DiffCommands, AFailedDiffRunIsClassified) {
    // A work tree whose Git directory is gone: Git fails and its message reaches the interface.
    repo.commit_file("a.txt", "a\n", "init");
    // Removed after the session has set up its repository, so repo_id is still known and the
    // failure comes from Git itself, not from the lookup that answers "repo_not_found".
    std::filesystem::remove_all(repo.path() / ".git");
    auto e = err("git_diff", {{"repo_id", id}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_TRUE(e["git_stderr"].is_string());
    EXPECT_FALSE(e["git_stderr"].get<std::string>().empty());
    // The working-tree diffs report Git's failure as classified, without the repository's id.
    EXPECT_TRUE(e["repo_id"].is_null());
}

}  // namespace
}  // namespace lb
