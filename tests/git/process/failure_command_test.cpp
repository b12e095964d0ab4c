// What commands answer when a value is refused before any Git run: through the dispatcher, on a
// real repository.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;

TEST(RunRefusals, ANulInAValueIsAnInvalidArgumentAndNothingRuns) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.write("a.txt", "changed\n");
    const std::string nul("x\0y", 3);
    // A commit's message (a stash is one) is refused as the request is decoded, as Git would refuse it.
    test::expect_error(s.call("git_stash_save", {{"message", nul}}),
                       {"invalid_argument", "message must not contain NUL"});
    // Any other text is refused as the request is decoded, before the repository is looked up.
    const json searches[] = {
        {{"query", nul}},
        {{"query", "first"}, {"after", nul}},
        {{"query", "first"}, {"before", nul}},
    };
    for (const auto& req : searches)
        test::expect_error(s.call("git_search", req), {"invalid_argument", "argument must not contain NUL"});
    EXPECT_EQ(s.repo.git({"stash", "list"}), "");
    EXPECT_EQ(s.repo.read("a.txt"), "changed\n");
}

// Another Git (the user's terminal, an editor) holds the index's lock: whatever the command, its
// answer says so first, and Git's own words stay in git_stderr.
TEST(RunRefusals, AnotherGitHoldingTheIndexLockIsNamedFirst) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.git({"branch", "feature"});
    s.repo.write("a.txt", "changed\n");
    s.repo.write("b.txt", "new\n");
    s.repo.git({"add", "a.txt"});
    const auto lock = s.repo.path() / ".git" / "index.lock";
    std::ofstream(lock).flush();
    const json cases[] = {
        {{"cmd", "git_stage"}, {"req", {{"paths", {"b.txt"}}}}},
        {{"cmd", "git_unstage"}, {"req", {{"paths", {"a.txt"}}}}},
        {{"cmd", "git_checkout"}, {"req", {{"ref", "feature"}}}},
        {{"cmd", "git_reset"}, {"req", {{"mode", "mixed"}, {"target", "HEAD"}, {"confirm", true}}}},
        {{"cmd", "git_commit"}, {"req", {{"message", "second"}}}},
    };
    for (const auto& c : cases) {
        const auto r = s.call(c["cmd"].get<std::string>(), c["req"]);
        ASSERT_FALSE(r.ok) << c;
        const auto e = json::parse(r.value);
        EXPECT_EQ(e["code"], "git_command_failed") << c;
        EXPECT_TRUE(
            e["message"].get<std::string>().starts_with("another Git is working in this repository: git "))
            << c << ": " << e["message"];
        EXPECT_NE(e["git_stderr"].get<std::string>().find("index.lock"), std::string::npos) << c;
        EXPECT_EQ(e["repo_id"], s.repo_id) << c;
    }
    EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "M  a.txt\n?? b.txt\n");
}

}  // namespace
}  // namespace lb
