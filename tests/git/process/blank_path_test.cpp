// A repository path of white space alone names no file: every command that takes one refuses it as
// an empty path before any Git run, through the one guard they share. White space around other text
// is part of a file name and reaches Git as sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/counted_git.h"

namespace lb {
namespace {

using nlohmann::json;
using test::CountedProgram;

// Blank by ASCII white space, by line breaks, and by other Unicode white space (a no-break space
// and an ideographic space).
const std::string kBlanks[] = {"   ", "\t\n ", " \r\n\v\f", "\xc2\xa0\xe3\x80\x80"};

TEST(BlankRepoPath, EveryCommandTakingAPathRefusesItBeforeAnyGitRun) {
    CountedProgram counted;
    ASSERT_TRUE(counted.program().running());
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    // A file of that very name is there, so that only the guard stands between it and a run.
    repo.write("   ", "blank name\n");
    const std::string id = counted.program().open_repo(repo.str());
    ASSERT_FALSE(id.empty());

    struct Command {
        const char* name;
        json req;  // "path" or "paths" filled in per blank
        bool list = false;
    };
    const Command commands[] = {
        {"git_diff_file", json::object()},
        {"git_diff_file", {{"staged", true}}},
        {"git_apply_lines", {{"patch", "diff --git a/x b/x\n"}}},
        {"git_diff_commit_file", {{"sha", "HEAD"}}},
        {"git_log_file", json::object()},
        {"git_blame", json::object()},
        {"git_read_blob", {{"revision", "HEAD"}}},
        {"fs_read_repo_file", json::object()},
        {"fs_write_repo_file", {{"content", "x"}}},
        {"fs_delete_repo_file", json::object()},
        {"git_checkout_ours", json::object()},
        {"git_stage", json::object(), true},
        {"git_unstage", json::object(), true},
        {"git_discard", {{"confirm", true}}, true},
    };
    for (const auto& c : commands) {
        for (const auto& blank : kBlanks) {
            SCOPED_TRACE(std::string(c.name) + " " + c.req.dump() + " path " + json(blank).dump());
            json req = c.req;
            req["repo_id"] = id;
            if (c.list) {
                req["paths"] = {"a.txt", blank};
            } else {
                req["path"] = blank;
            }
            EXPECT_EQ(counted.runs_of(c.name, req), std::vector<std::string>{});
            EXPECT_EQ(test::error_record(counted.answer()), (json{{"code", "invalid_path"},
                                                                  {"message", "path must not be empty"},
                                                                  {"git_stderr", nullptr},
                                                                  {"repo_id", nullptr}}));
        }
    }
    EXPECT_EQ(test::read_bytes(repo.path() / "   "), "blank name\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? \"   \"\n");

    // Blanks around a name are part of it: the diff of "  f.txt " is that file's.
    repo.write("  f.txt ", "padded\n");
    EXPECT_EQ(counted.runs_of("git_diff_file", {{"repo_id", id}, {"path", "  f.txt "}}),
              std::vector<std::string>{"diff"});
    const auto& file = counted.answer()["ok"]["files"][0];
    EXPECT_EQ(file["path"], "  f.txt ");
    EXPECT_EQ(file["hunks"][0]["lines"], (json{{{"type", "add"}, {"content", "padded"}}}));
}

}  // namespace
}  // namespace lb
