// The merge and diff tools through the larchbow-headless program: arguments that name files
// exactly, quick failures, and a diff tool that stays open past the answer and is reaped.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/git/merge/tool_stubs.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;
using tool_test::make_stub;
using tool_test::Stub;

TEST(ToolsHeadlessProgram, ToolsGetFilesAsSingleArgumentsFailQuicklyOrStayOpen) {
    test::TempDir runtime, tools;
    // Set before the program starts, so that the program inherits this runtime folder. The
    // declarations also make the program end before the variable is restored and the folders are
    // removed.
    test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    TempRepo repo;
    repo.commit_file("base.txt", "base\n", "base");
    const std::string id = app.open_repo(repo.str());
    ASSERT_FALSE(id.empty());

    // Each name would go wrong in its own way if the command passed through a shell or were split
    // after filling: one looks like an option, one is a command substitution, one has a space.
    for (std::string_view name : {"-rf", "$(touch x)", "a b.txt"}) {
        repo.write(name, "bytes of " + std::string(name));
        const Stub stub = make_stub(tools.path(), "merge");
        // The placeholder stands without quotes on purpose: the value must arrive as one argument
        // even then.
        auto r = app.call_req("git_open_merge_tool", {{"repo_id", id},
                                                      {"path", name},
                                                      {"mode", "custom"},
                                                      {"custom_command", stub.script.string() + " {path}"}});
        // The parentheses around the expected json are needed, since the preprocessor would
        // otherwise split the macro's arguments at the commas inside the braces.
        EXPECT_EQ(r["ok"], (json{{"repo_id", id}, {"ok", true}})) << r.dump();
        ASSERT_EQ(stub.argv().size(), 1u);
        // The stub copies a file just when its argument names an existing one, so matching bytes
        // show that the argument led to this very file.
        EXPECT_EQ(stub.file(1), "bytes of " + std::string(name));
        EXPECT_EQ(stub.line("cwd"), repo.str());
    }
    // The tools ran in the repository folder, so a shell that expanded "$(touch x)" there would
    // have left a file "x".
    EXPECT_FALSE(fs::exists(repo.path() / "x"));

    // This stub writes nothing to stderr, so the error has a null "git_stderr" and the exit status
    // is all the message can tell.
    const Stub silent = make_stub(tools.path(), "silent", "exit 2");
    auto failed = app.call_req("git_open_diff_tool", {{"repo_id", id},
                                                      {"path", "base.txt"},
                                                      {"source", "unstaged"},
                                                      {"mode", "custom"},
                                                      {"custom_command", silent.script.string() + " {old}"}});
    EXPECT_EQ(test::error_record(failed),
              (json{{"code", "git_command_failed"},
                    {"message", "custom diff tool failed (exit 2)"},
                    {"git_stderr", nullptr},
                    {"repo_id", id}}));

    // Stays open until released, or until its wait runs out after 600 sleeps of 0.05 seconds. The
    // "alive" mark comes after the write to stderr, so a tool killed by that late write would
    // never leave it.
    const Stub open = make_stub(tools.path(), "open",
                                "echo $$ > \"$d/pid\"; wait_release; echo late >&2; : > \"$d/alive\"; exit 0");
    // Nothing is staged for base.txt, so both sides hold the committed bytes.
    auto opened = app.call_req("git_open_diff_tool", {{"repo_id", id},
                                                      {"path", "base.txt"},
                                                      {"source", "staged"},
                                                      {"mode", "custom"},
                                                      {"custom_command", open.script.string() + " {old} {new}"}});
    EXPECT_EQ(opened["ok"], (json{{"repo_id", id}, {"ok", true}})) << opened.dump();
    // The release has not been given yet, so a missing mark shows that the answer came while the
    // tool was still waiting.
    EXPECT_FALSE(open.has("alive"));
    EXPECT_EQ(open.file(1), "base\n");
    EXPECT_EQ(open.file(2), "base\n");
    const std::string pid = open.line("pid");
    open.release();
    EXPECT_TRUE(tool_test::eventually([&] { return open.has("alive"); }));
    // An ended process keeps its /proc entry until its parent waits for it, so the entry going
    // away shows that the tool was reaped and did not merely exit.
    EXPECT_TRUE(tool_test::eventually([&] { return !fs::exists("/proc/" + pid); })) << "left a zombie";
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
