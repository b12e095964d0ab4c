// Staging, unstaging and discarding through the dispatcher on real repositories.
#include <gtest/gtest.h>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::TempRepo;

// The request is built without any check, so the refusal tests can pass empty lists, escaping
// paths and unknown ids through it.
json paths_req(const std::string& id, std::vector<std::string> paths) {
    return json{{"repo_id", id}, {"paths", paths}};
}

TEST(GitStage, StagesAndUnstagesFilesAndAnswersOk) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "changed\n");
    repo.write("dir/new.txt", "new\n");
    const auto id = open_repo(host, repo.path());

    // "./" and repeated separators are normalised before Git sees the path.
    auto staged = call(host, "git_stage", paths_req(id, {"a.txt", "./dir//new.txt"}));
    ASSERT_TRUE(staged.ok) << staged.text;
    // Compared as text, not as parsed JSON, so key order and spacing are part of what is fixed
    // here.
    EXPECT_EQ(staged.text, R"({"repo_id":")" + id + R"(","ok":true})");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "M\ta.txt\nA\tdir/new.txt\n");

    auto unstaged = call(host, "git_unstage", paths_req(id, {"a.txt", "dir/new.txt"}));
    ASSERT_TRUE(unstaged.ok) << unstaged.text;
    EXPECT_EQ(unstaged.text, R"({"repo_id":")" + id + R"(","ok":true})");
    // An empty cached diff covers both cases: "a.txt" is back at its committed entry, and
    // "dir/new.txt", which HEAD does not have, has left the index.
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "");
    // The working tree is left as it was.
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
}

// Naming a file is enough to force it in past the ignore rules, but naming a folder is not. Both
// kinds go into one request, so forcing the whole list at once would stage "conf/secret.env" and
// fail the test.
TEST(GitStage, AFolderNeverForcesInTheIgnoredFilesBelowIt) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file(".gitignore", "*.env\nbuild/\n", "ignore");
    repo.write("conf/app.txt", "app\n");
    repo.write("conf/secret.env", "KEY=1\n");
    repo.write("keys/named.env", "KEY=2\n");
    const auto id = open_repo(host, repo.path());

    auto a = call(host, "git_stage", paths_req(id, {"conf", "keys/named.env"}));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(staged_blob(repo, "conf/app.txt"), "");
    EXPECT_EQ(staged_blob(repo, "conf/secret.env"), "") << "ignored file under a named folder was staged";
    // A file named on its own is staged even though it is ignored.
    EXPECT_NE(staged_blob(repo, "keys/named.env"), "");
}

// Read as a pattern, "a*" would also match "ab" and "a?", and the diff would show three additions
// instead of one. "gone.txt" is removed from disk first, so a path need not exist there to be
// staged, as long as Git still tracks it.
TEST(GitStage, PathsAreLiteralAndADeletedFileStagesItsDeletion) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("gone.txt", "g\n", "first");
    repo.write("a*", "star\n");
    repo.write("ab", "ab\n");
    repo.write("a?", "question\n");
    std::filesystem::remove(repo.path() / "gone.txt");
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_stage", paths_req(id, {"a*", "gone.txt"}));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "A\ta*\nD\tgone.txt\n");
}

// Before the first commit HEAD has no version of the file to go back to, so unstaging must take
// the entry out of the index. "b.txt" stays, which shows that only the named path is affected.
TEST(GitStage, UnstageWorksBeforeTheFirstCommit) {
    HeadlessHost host;
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    // Added by Git directly, so the test depends on the unstage command alone.
    repo.git({"add", "a.txt", "b.txt"});
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_unstage", paths_req(id, {"a.txt"}));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(repo.git({"ls-files"}), "b.txt\n");
}

TEST(GitStage, ListsLongerThanACommandLineStageAndUnstage) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("seed.txt", "s\n", "first");
    // About 2.5 MB of path text: past what one command line may carry.
    std::vector<std::string> paths;
    const std::string stem(180, 'p');
    // Each name is different, so the count below can show that no path was dropped from the list.
    for (int i = 0; i < 14000; ++i) paths.push_back("many/" + stem + std::to_string(i));
    for (const auto& p : paths) repo.write(p, "x");
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_stage", paths_req(id, paths));
    // The failure text is cut to 500 characters, since an error could repeat a very long list.
    ASSERT_TRUE(a.ok) << a.text.substr(0, 500);
    const auto listed = repo.git({"ls-files"});
    // ls-files ends each name with a newline, so the newlines count the entries: 14000 staged
    // files plus "seed.txt".
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 14001);
    auto u = call(host, "git_unstage", paths_req(id, paths));
    ASSERT_TRUE(u.ok) << u.text.substr(0, 500);
    EXPECT_EQ(repo.git({"ls-files"}), "seed.txt\n");
}

// "a.txt" has a real change, so any refused request that still staged it would show in the last
// check. The case that pairs it with "../x" matters most: one bad path must refuse the whole list
// before the good one is staged.
TEST(GitStage, RefusedRequestsChangeNothing) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "changed\n");
    const auto id = open_repo(host, repo.path());
    // One request and the complete error text it must be answered with.
    struct Case {
        std::string command;
        json req;
        std::string want;
    };
    // A bad path is reported without a repo id, even though the id sent is known; only the
    // unknown-id cases expect the id back.
    const Case cases[] = {
        {"git_stage", paths_req(id, {}), error_text("invalid_path", "paths must not be empty")},
        {"git_unstage", paths_req(id, {}), error_text("invalid_path", "paths must not be empty")},
        {"git_stage", paths_req(id, {"a.txt", "../x"}),
         error_text("path_outside_repo", "path escapes repo root: ../x")},
        {"git_stage", paths_req(id, {".git/config"}),
         error_text("path_outside_repo", "path inside .git is rejected: .git/config")},
        {"git_stage", paths_req(id, {"/etc/passwd"}),
         error_text("path_outside_repo", "absolute path rejected: /etc/passwd")},
        {"git_stage", paths_req("nope", {"a.txt"}),
         error_text("repo_not_found", "unknown repo_id: nope", nullptr, "nope")},
        {"git_unstage", paths_req("nope", {"a.txt"}),
         error_text("repo_not_found", "unknown repo_id: nope", nullptr, "nope")},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call(host, c.command, c.req)), c.want) << c.req.dump();
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

// The path is well formed and inside the repository, so it gets as far as Git. The message only
// names the failed command; the path at fault is found in Git's own stderr.
TEST(GitStage, GitFailureCarriesRepoIdAndStderr) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_stage", paths_req(id, {"no-such-file"}));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["code"], "git_command_failed");
    EXPECT_EQ(a.value["message"], "git add failed");
    EXPECT_EQ(a.value["repo_id"], id);
    EXPECT_NE(a.value["git_stderr"].get<std::string>().find("no-such-file"), std::string::npos);
}

// ---- discard ----

json discard_req(const std::string& id, std::vector<std::string> paths, bool confirm = true) {
    // Confirmation is on by default, so only the tests about refusing it need to pass false. The
    // field is sent either way.
    return json{{"repo_id", id}, {"paths", paths}, {"confirm", confirm}};
}

// The checks run in a fixed order, and each call here breaks one rule less: confirmation first,
// then the repo id, then the path list. An unknown id without confirmation therefore gets the
// confirmation error.
TEST(GitDiscard, RequiresConfirmationBeforeAnythingElse) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "changed\n");
    const auto id = open_repo(host, repo.path());
    const auto want = error_text("invalid_argument", "destructive operation requires confirm: true");
    EXPECT_EQ(error_of(call(host, "git_discard", discard_req(id, {"a.txt"}, false))), want);
    EXPECT_EQ(error_of(call(host, "git_discard", discard_req("unknown", {"a.txt"}, false))), want);
    EXPECT_EQ(error_of(call(host, "git_discard", discard_req("unknown", {"a.txt"}))),
              error_text("repo_not_found", "unknown repo_id: unknown", nullptr, "unknown"));
    EXPECT_EQ(error_of(call(host, "git_discard", discard_req(id, {}))),
              error_text("invalid_path", "paths must not be empty"));
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
    // A refused request must not leave a backup ref behind either.
    EXPECT_TRUE(backup_refs(repo).empty());
}

TEST(GitDiscard, RestoresTrackedDeletesUntrackedKeepsStagedAndIsRestorableFromItsBackup) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("mod.txt", "original\n", "first");
    repo.commit_file("both.txt", "v1\n", "second");
    repo.write("mod.txt", "precious edit\n");
    repo.write("both.txt", "v2 staged\n");
    repo.git({"add", "both.txt"});
    // "both.txt" now has three versions: v1 in HEAD, v2 in the index and v3 in the working tree.
    // That tells a restore from the index apart from one from HEAD.
    repo.write("both.txt", "v3 unstaged\n");
    repo.write("dir/untracked.txt", "untracked work\n");
    const auto id = open_repo(host, repo.path());

    auto a = call(host, "git_discard", discard_req(id, {"mod.txt", "both.txt", "dir/untracked.txt"}));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, R"({"repo_id":")" + id + R"(","ok":true})");
    EXPECT_EQ(repo.read("mod.txt"), "original\n");
    // The discard goes back to the staged v2, not to the committed v1.
    EXPECT_EQ(repo.read("both.txt"), "v2 staged\n");
    // The ":" form reads the blob in the index, so the staged work itself is shown to have
    // survived, not just the file on disk.
    EXPECT_EQ(trim_nl(repo.git({"show", ":both.txt"})), "v2 staged");
    EXPECT_FALSE(fs::exists(repo.path() / "dir/untracked.txt"));

    // One backup for the whole request, holding what was thrown away.
    auto refs = backup_refs(repo);
    // An assertion that stops the test, because refs[0] is read right after it.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("discard"), std::string::npos);
    // This checkout also writes the index, so it has to come after the checks on the staged
    // version. It succeeds for the untracked file only if the backup holds that one too.
    repo.git({"checkout", refs[0], "--", "mod.txt", "both.txt", "dir/untracked.txt"});
    EXPECT_EQ(repo.read("mod.txt"), "precious edit\n");
    EXPECT_EQ(repo.read("both.txt"), "v3 unstaged\n");
    EXPECT_EQ(repo.read("dir/untracked.txt"), "untracked work\n");
}

// The whole list is checked before anything is discarded, so one path without changes saves the
// edit in "mod.txt" as well.
TEST(GitDiscard, PathsWithoutChangesAreAllNamedAndNothingIsTouched) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file(".gitignore", "*.log\n", "ignore");
    repo.commit_file("clean.txt", "c\n", "clean");
    repo.write("dir/changed.txt", "new\n");
    repo.write("debug.log", "ignored\n");
    repo.commit_file("mod.txt", "m\n", "mod");
    repo.write("mod.txt", "edit\n");
    const auto id = open_repo(host, repo.path());

    // Three kinds of path count as unchanged: an ignored file, a folder, even with a new file
    // inside it, and a file equal to its commit. The message lists them in request order and
    // leaves out "mod.txt".
    auto a = call(host, "git_discard", discard_req(id, {"mod.txt", "debug.log", "dir", "clean.txt"}));
    EXPECT_EQ(error_of(a), error_text("invalid_argument",
                                      "no changes to discard in: debug.log, dir, clean.txt", nullptr, id));
    EXPECT_EQ(repo.read("mod.txt"), "edit\n");
    EXPECT_TRUE(fs::exists(repo.path() / "dir/changed.txt"));
    EXPECT_TRUE(backup_refs(repo).empty());
}

// A discard is not undone when a later path fails. The paths are handled in request order:
// "mod.txt" is already restored, "old.txt" fails, and "later.txt" is never reached.
TEST(GitDiscard, AFailingPathStopsTheRestAfterOneBackup) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("mod.txt", "m\n", "first");
    repo.commit_file("old.txt", "a file that gets renamed, long enough for detection\n", "second");
    // The rename is staged, so the index holds "new.txt" and has no entry left that "old.txt"
    // could be checked out from.
    repo.git({"mv", "old.txt", "new.txt"});
    repo.write("mod.txt", "edit\n");
    repo.write("later.txt", "untracked\n");
    const auto id = open_repo(host, repo.path());

    // The old side of a staged rename is found through the rename, but it is no longer in the index.
    auto a = call(host, "git_discard", discard_req(id, {"mod.txt", "old.txt", "later.txt"}));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["message"], "git checkout failed");
    EXPECT_EQ(a.value["repo_id"], id);
    EXPECT_EQ(repo.read("mod.txt"), "m\n");
    EXPECT_TRUE(fs::exists(repo.path() / "later.txt"));
    // The backup covers the request as a whole and remains after the failure, although the edit to
    // "mod.txt" is already gone from the working tree.
    EXPECT_EQ(backup_refs(repo).size(), 1u);
}

}  // namespace
}  // namespace lb
