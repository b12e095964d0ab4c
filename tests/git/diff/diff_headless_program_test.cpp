// Diffs and line staging end to end through the larchbow-headless program: open a repository,
// read a file's diff, stage one of its lines from that answer, and take the staged patch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/git/diff/diff_support.h"
#include "tests/support/headless_program.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::json;

TEST(DiffHeadlessProgram, StagesOneLineFromTheDiffAnswerAndTakesThePatch) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    test::TempRepo repo;
    repo.commit_file("notes.txt", "a\nb\nc\n", "init");
    repo.write("notes.txt", "a\nB\nc\nd\n");

    test::HeadlessProgram p(exe);
    const std::string id = p.open_repo(repo.str());
    ASSERT_FALSE(id.empty());

    auto diff = p.call_req("git_diff_file", {{"repo_id", id}, {"path", "notes.txt"}});
    ASSERT_TRUE(diff.contains("ok")) << diff.dump();
    const auto& hunk = diff["ok"]["files"][0]["hunks"][0];
    ASSERT_EQ(hunk["lines"].size(), 5u);  // a, -b, +B, c, +d
    ASSERT_EQ(hunk["lines"][4]["content"], "d");

    auto staged = p.call_req(
        "git_apply_lines",
        {{"repo_id", id}, {"path", "notes.txt"}, {"patch", test::line_patch("notes.txt", hunk, {4}, false)}});
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_EQ(repo.git({"show", ":notes.txt"}), "a\nb\nc\nd\n");

    auto patch = p.call_req("git_create_patch", {{"repo_id", id}, {"staged", true}});
    ASSERT_TRUE(patch.contains("ok")) << patch.dump();
    EXPECT_EQ(patch["ok"], repo.git({"diff", "--cached", "--binary"}));
}

}  // namespace
}  // namespace lb
