// git_status through the dispatcher on real repositories.
#include <gtest/gtest.h>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::TempRepo;

// Opens real temporary repositories in a headless host and compares git_status answers with what
// the repository was put through. The tests that set up a repository get an id from open_repo,
// pass it to call, and read the answer both as a parsed value and as raw text. This helper builds
// one expected file record, with old_path only when a source is given. Parsed objects compare
// equal whatever the order of their keys, so the order of keys is checked on the raw text instead.
json entry(std::string path, std::string status, bool staged, std::optional<std::string> old_path = {}) {
    json e = json::object();
    e["path"] = path;
    if (old_path) e["old_path"] = *old_path;
    e["status"] = status;
    e["staged"] = staged;
    return e;
}

TEST(GitStatus, CleanTreeAnswersAnEmptyListAndTheBranch) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_status", json{{"repo_id", id}});
    ASSERT_TRUE(a.ok) << a.text;
    // The whole text is compared, so this also fixes the key order and the absence of white space,
    // and shows that a clean tree gives an empty array rather than null.
    EXPECT_EQ(a.text, R"({"repo_id":")" + id + R"(","branch":"main","files":[]})");
}

TEST(GitStatus, ListsEveryKindOfChangeWithUnusualNames) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("conflict.txt", "base\n", "base");
    repo.commit_file("old name.txt", "a file that will be renamed, long enough to be found\n",
                     "rename source");
    repo.commit_file("both.txt", "1\n", "both");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_file("conflict.txt", "other\n", "other side");
    repo.git({"checkout", "-q", "main"});
    repo.commit_file("conflict.txt", "main\n", "main side");
    // Both branches changed the same line of conflict.txt since the base, so the merge has to
    // stop. The rest of the setup runs inside that unfinished merge, which keeps the file
    // unmerged.
    EXPECT_NE(repo.git_result({"merge", "other"}).exit_code, 0);

    repo.git({"mv", "old name.txt", "new name ✓.txt"});
    // The index ends up with "2" and the work tree with "3", so this one file must be listed
    // twice, once staged and once not.
    repo.write("both.txt", "2\n");
    repo.git({"add", "both.txt"});
    repo.write("both.txt", "3\n");
    repo.write("line\nbreak.txt", "x\n");
    repo.git({"add", "line\nbreak.txt"});
    repo.write("dir/sub dir/\xE6\x97\xA5\xE6\x9C\xAC.txt", "u\n");
    // A lone E9 byte is not valid UTF-8, so the answer is expected to carry U+FFFD in its place.
    repo.write("latin\xE9.txt", "l\n");
    repo.write("quote\"back\\slash.txt", "q\n");

    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_status", json{{"repo_id", id}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["repo_id"], id);
    EXPECT_EQ(a.value["branch"], "main");
    // Staged entries come first, then unstaged, then untracked. Within the staged ones
    // conflict.txt stands last despite its name, as Git prints unmerged records after the other
    // tracked changes.
    const json want = json::array({
        entry("both.txt", "M", true),
        entry("line\nbreak.txt", "A", true),
        entry("new name ✓.txt", "R", true, "old name.txt"),
        entry("conflict.txt", "U", true),
        entry("both.txt", "M", false),
        entry("conflict.txt", "U", false),
        entry("dir/sub dir/日本.txt", "?", false),
        entry("latin\xEF\xBF\xBD.txt", "?", false),
        entry("quote\"back\\slash.txt", "?", false),
    });
    EXPECT_EQ(a.value["files"], want);
    // Written in declaration order with old_path only where there is one.
    EXPECT_NE(
        a.text.find(R"({"path":"new name ✓.txt","old_path":"old name.txt","status":"R","staged":true})"),
        std::string::npos);
    // In a raw literal the \n is a backslash and a letter, so this looks for the escaped form of
    // the newline in the path.
    EXPECT_NE(a.text.find(R"({"path":"line\nbreak.txt","status":"A","staged":true})"), std::string::npos);
}

TEST(GitStatus, DetachedHeadReadsAsTheAbbreviatedCommit) {
    HeadlessHost host;
    TempRepo repo;
    auto sha = repo.commit_file("a.txt", "a\n", "first");
    repo.git({"checkout", "-q", "--detach", sha});
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_status", json{{"repo_id", id}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["branch"], "(" + trim_nl(repo.git({"rev-parse", "--short", "HEAD"})) + ")");
}

TEST(GitStatus, FailedRunCarriesGitsErrorButNoRepoId) {
    HeadlessHost host;
    TempRepo repo;
    const auto id = open_repo(host, repo.path());
    // The folder loses its Git data only after it was opened, so the id is still known and the
    // error comes from Git.
    fs::remove_all(repo.path() / ".git");
    auto a = call(host, "git_status", json{{"repo_id", id}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["code"], "git_command_failed");
    EXPECT_EQ(a.value["message"], "git status failed");
    EXPECT_TRUE(a.value["git_stderr"].is_string());
    EXPECT_NE(a.value["git_stderr"].get<std::string>().find("not a git repository"), std::string::npos);
    EXPECT_TRUE(a.value["repo_id"].is_null());
}

TEST(GitStatus, UnknownRepository) {
    HeadlessHost host;
    EXPECT_EQ(error_of(call(host, "git_status", json{{"repo_id", "x"}})),
              error_text("repo_not_found", "unknown repo_id: x", nullptr, "x"));
}

}  // namespace
}  // namespace lb
