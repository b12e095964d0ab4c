// Commit and history end to end through the larchbow-headless program: open a repository, commit
// with a co-author, then read the history page by page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/headless_program.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using json = nlohmann::json;

// Runs one session from start to end: the id answered by repo_open goes into each later request,
// and the commit made here is then looked for in the history.
TEST(CommitHeadlessProgram, CommitsThenPagesThroughHistoryWithAStash) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    auto base = repo.commit_file("a.txt", "1\n", "base");
    repo.write("a.txt", "2\n");
    repo.git({"add", "a.txt"});

    test::HeadlessProgram p(exe);
    auto opened = p.call("repo_open", {{"req", {{"path", repo.str()}}}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string id = opened["ok"]["repo_id"];

    auto made =
        p.call("git_commit",
               {{"req", {{"repo_id", id}, {"message", "second"}, {"co_authors", {"Ada <ada@x.org>"}}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const auto& c = made["ok"]["commit"];
    EXPECT_EQ(c["message"], "second");
    EXPECT_EQ(c["body"], "Co-authored-by: Ada <ada@x.org>\n");
    EXPECT_EQ(c["parents"], json::array({base}));

    repo.write("a.txt", "dirty\n");
    // Stashing after the commit bases the stash on it, so the stash belongs at the top of the
    // first page.
    repo.git({"stash", "-q"});

    auto page1 = p.call("git_log", {{"req", {{"repo_id", id}, {"max_count", 1}}}});
    ASSERT_TRUE(page1.contains("ok")) << page1.dump();
    // With max_count 1 the page still has two entries, because the stash comes on top of the one
    // commit counted. Skipping 1 then passes over "second" alone, and the next page holds just the
    // base.
    ASSERT_EQ(page1["ok"]["commits"].size(), 2u);
    EXPECT_EQ(page1["ok"]["commits"][0]["refs"].back(), (json{{"name", "stash@{0}"}, {"type", "stash"}}));
    EXPECT_EQ(page1["ok"]["commits"][1]["sha"], c["sha"]);

    auto page2 = p.call("git_log", {{"req", {{"repo_id", id}, {"max_count", 1}, {"skip", 1}}}});
    ASSERT_TRUE(page2.contains("ok")) << page2.dump();
    ASSERT_EQ(page2["ok"]["commits"].size(), 1u);
    EXPECT_EQ(page2["ok"]["commits"][0]["sha"], base);

    auto refused = p.call("git_commit", {{"req", {{"repo_id", id}, {"message", " "}}}});
    // The error arrives as a string holding JSON, so it is parsed before the comparison.
    EXPECT_EQ(json::parse(refused["err"].get<std::string>()),
              (json{{"code", "invalid_argument"},
                    {"message", "commit message must not be empty"},
                    {"git_stderr", nullptr},
                    {"repo_id", nullptr}}));
    // A refused request must not turn into a failing exit code.
    EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace lb
