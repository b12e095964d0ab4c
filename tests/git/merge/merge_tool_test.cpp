// Opening a file in a merge tool: Git's own or the user's command line, started without a shell in
// the repository's folder, holding the repository's queue until the tool ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "src/git/merge/external_tools.h"
#include "src/git/process/guard.h"
#include "src/git/process/repo.h"
#include "tests/git/merge/merge_support.h"
#include "tests/git/merge/tool_stubs.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;
using tool_test::kInheritedByTheToolsGit;
using tool_test::make_stub;
using tool_test::Stub;

// Builds a custom-mode request. The stub's path is put in single quotes, so a folder name with a
// space stays within the program word, while `args` goes in as written, placeholders and quotes
// included, for the command under test to split and fill.
json custom(const Stub& stub, std::string_view args, std::string_view path) {
    return {{"path", path}, {"mode", "custom"}, {"custom_command", "'" + stub.script.string() + "' " + std::string(args)}};
}

TEST(MergeTool, CustomToolGetsEachPathAsOneArgumentThatNamesTheFile) {
    RepoSession s;
    test::TempDir tools;
    const std::string repo = s.repo.str();
    // Three names that would go wrong in different ways: one reads as options, one as a shell
    // substitution, one splits at its space.
    for (std::string_view name : {"-rf", "$(touch x)", "a b.txt"}) {
        s.repo.write(name, "content\n");
        const Stub stub = make_stub(tools.path(), "tool");
        // The path placeholder stands once in quotes and once inside a longer word. For "a b.txt"
        // the tool must get exactly three arguments: the repository, "a b.txt" and "--merged=a
        // b.txt".
        auto answer = s.ok("git_open_merge_tool", custom(stub, "{repo} \"{path}\" --merged={path}", name));
        EXPECT_EQ(answer, (json{{"repo_id", s.repo_id}, {"ok", true}}));
        // A leading dash is hidden behind "./", also within the longer word: "-rf" arrives as
        // "./-rf" and "--merged=./-rf". Other names arrive unchanged.
        const std::string as_arg = name.starts_with('-') ? "./" + std::string(name) : std::string(name);
        EXPECT_EQ(stub.argv(), (std::vector<std::string>{repo, as_arg, "--merged=" + as_arg})) << name;
        EXPECT_EQ(stub.line("cwd"), repo);
        // Arguments are counted from one here, as in the stub's shell, so this is the file named
        // by argv()[1]. It can be read only if the argument still leads to the real file.
        EXPECT_EQ(stub.file(2), "content\n") << "the argument names the file " << name;
        EXPECT_EQ(stub.line("tty"), "none") << "a tool has no terminal to wait on";
        EXPECT_EQ(stub.read("stdin"), "");
    }
    // The tool runs in the repository's folder, so a shell expanding "$(touch x)" would have left
    // "x" there.
    EXPECT_FALSE(fs::exists(s.repo.path() / "x"));
}

TEST(MergeTool, FailuresReadAsTheToolEnded) {
    RepoSession s;
    test::TempDir tools;
    s.repo.write("f.txt", "x\n");
    // An executable of the repository's that a placeholder program word would run.
    const Stub planted = make_stub(s.repo.path(), "f.txt");
    // Each row gives a command line with the error it must produce. A tool ended by a signal reads
    // as 128 plus the signal's number, so "kill -9" gives 137. In the "{path} --version" row,
    // filling in the program word would name the planted "f.txt"; "not found" is expected instead.
    const struct {
        std::string command;
        std::string_view code;
        std::string message;
    } cases[] = {
        {"'" + make_stub(tools.path(), "one", "exit 1").script.string() + "'", "git_command_failed",
         "custom merge tool failed (exit 1)"},
        {"'" + make_stub(tools.path(), "killed", "kill -9 $$").script.string() + "' {path}", "git_command_failed",
         "custom merge tool failed (exit 137)"},
        {"/nonexistent/tool {path}", "io", "No such file or directory (os error 2)"},
        {"{path} --version", "io", "No such file or directory (os error 2)"},
        {"tool | tee", "invalid_argument", "custom merge tool command must not contain shell operators"},
        {"tool 'x", "invalid_argument", "custom merge tool command has an unclosed quote"},
        {"  ", "invalid_argument", "custom merge tool command is empty"},
    };
    for (const auto& c : cases) {
        auto r = s.call("git_open_merge_tool", {{"path", "f.txt"}, {"mode", "custom"}, {"custom_command", c.command}});
        expect_error(r, {c.code, c.message, std::nullopt, s.repo_id});
    }
    // Leaving the command out altogether must read the same as the blank one in the last row.
    expect_error(s.call("git_open_merge_tool", {{"path", "f.txt"}, {"mode", "custom"}}),
                 {"invalid_argument", "custom merge tool command is empty", std::nullopt, s.repo_id});
    // The command is well formed here, so the answer has to come from the check on the path.
    expect_error(s.call("git_open_merge_tool", {{"path", "../f.txt"}, {"mode", "custom"}, {"custom_command", "t"}}),
                 {"path_outside_repo", "path escapes repo root: ../f.txt"});
    // The stub records its arguments when it runs, so no record means it never started. This has
    // to be checked before the next call, which starts it on purpose.
    EXPECT_FALSE(planted.has("argv")) << "nothing of the repository ran";
    // A program named with "/" is the user's choice, relative to the repository.
    s.ok("git_open_merge_tool", {{"path", "f.txt"}, {"mode", "custom"}, {"custom_command", "./f.txt {path}"}});
    // The program itself is not among the recorded arguments; the one entry is the filled-in
    // placeholder.
    EXPECT_EQ(planted.argv(), (std::vector<std::string>{"f.txt"}));
}

TEST(MergeTool, GitMergetoolRunsTheConfiguredToolOnTheConflictWithoutOurRepositoryVariables) {
    RepoSession s;
    test::TempDir tools;
    // (Git's own merge tool scripts take a file name starting with "-" for an option.)
    diverge(s.repo, {"a b.txt"});
    // The merge has to stop on the conflict: without unmerged entries in the index, git mergetool
    // would have nothing to open.
    ASSERT_NE(s.repo.git_result({"merge", "side"}).exit_code, 0);
    const Stub stub = make_stub(tools.path(), "tool", "printf 'resolved\\n' > \"$3\"; exit 0");
    s.repo.git({"config", "merge.tool", "stub"});
    // Git's script runs this command in a shell and sets the three variables there, so they are
    // stored unexpanded. Their order makes the merged file the stub's "$3".
    s.repo.git({"config", "mergetool.stub.cmd", "'" + stub.script.string() + "' \"$LOCAL\" \"$REMOTE\" \"$MERGED\""});
    // With this set, exit code 0 alone marks the file as resolved; otherwise Git judges by whether
    // the file changed and may ask.
    s.repo.git({"config", "mergetool.stub.trustExitCode", "true"});
    s.repo.git({"config", "mergetool.keepBackup", "false"});
    {
        // A Git process that inherited this would look for its repository at a path that doesn't
        // exist. The block ends the setting before the test's own Git calls below.
        test::ScopedEnv elsewhere("GIT_DIR", "/nonexistent/.git");
        auto answer = s.ok("git_open_merge_tool", {{"path", "a b.txt"}, {"mode", "git_mergetool"}});
        EXPECT_EQ(answer["ok"], true);
    }
    ASSERT_EQ(stub.argv().size(), 3u);
    EXPECT_EQ(stub.argv()[2], "a b.txt");
    EXPECT_EQ(stub.file(1), ours_text("a b.txt"));
    EXPECT_EQ(stub.file(2), theirs_text("a b.txt"));
    EXPECT_EQ(stub.line("git_dir"), "unset");
    EXPECT_EQ(s.repo.read("a b.txt"), "resolved\n");
    // Unmerged entries are what "ls-files -u" lists, so empty output means the conflict has left
    // the index.
    EXPECT_EQ(trim_nl(s.repo.git({"ls-files", "-u"})), "") << "Git's tool staged the resolution";

    // A tool that fails is reported with its exit code.
    ASSERT_EQ(s.repo.git_result({"checkout", "-m", "--", "a b.txt"}).exit_code, 0);
    const Stub failing = make_stub(tools.path(), "failing", "exit 3");
    s.repo.git({"config", "mergetool.stub.cmd", "'" + failing.script.string() + "' \"$MERGED\""});
    // The tool exits with 3 but 1 is expected: the code reported is that of git mergetool, which
    // doesn't pass the tool's own on.
    expect_error(s.call("git_open_merge_tool", {{"path", "a b.txt"}, {"mode", "git_mergetool"}}),
                 {"git_command_failed", "git mergetool failed (exit 1)", std::nullopt, s.repo_id});
    EXPECT_TRUE(failing.has("argv"));
}

TEST(MergeTool, GitMergetoolOpensTheNamedFileWhateverGitVariablesThisProcessWasStartedWith) {
    for (const auto& v : kInheritedByTheToolsGit) {
        SCOPED_TRACE(v.name);
        // A successful run resolves the conflict, so each variable gets a new repository with a
        // conflict of its own.
        RepoSession s;
        test::TempDir tools;
        diverge(s.repo, {"a b.txt"});
        ASSERT_NE(s.repo.git_result({"merge", "side"}).exit_code, 0);
        const Stub stub = make_stub(tools.path(), "tool", "printf 'resolved\\n' > \"$3\"; exit 0");
        s.repo.git({"config", "merge.tool", "stub"});
        s.repo.git({"config", "mergetool.stub.cmd",
                    "'" + stub.script.string() + "' \"$LOCAL\" \"$REMOTE\" \"$MERGED\""});
        s.repo.git({"config", "mergetool.stub.trustExitCode", "true"});
        s.repo.git({"config", "mergetool.keepBackup", "false"});
        {
            test::ScopedEnv inherit(v.name, "1");
            const auto r = s.call("git_open_merge_tool", {{"path", "a b.txt"}, {"mode", "git_mergetool"}});
            EXPECT_TRUE(r.ok) << r.value;
        }
        ASSERT_EQ(stub.argv().size(), 3u);
        EXPECT_EQ(stub.argv()[2], "a b.txt");
        EXPECT_EQ(stub.file(1), ours_text("a b.txt"));
        EXPECT_EQ(s.repo.read("a b.txt"), "resolved\n");
        // Some variables are expected to get through to the tool and others not; the table says
        // which, and the file must open correctly either way.
        EXPECT_EQ(stub.had_variable(v.name), v.reaches);
    }
}

// Git's merge tool script hands a conflicted name starting with "-" to Git commands of its own
// without "--": "--all" wrote every conflicted file's stages into the work tree as temporary files.
// Such a name is refused before anything runs; a "-" inside the path is no option to it.
TEST(MergeTool, GitMergetoolRefusesANameThatStartsWithADash) {
    RepoSession s;
    test::TempDir tools;
    const std::vector<std::string> names = {"--all", "-x", "d/-y"};
    diverge(s.repo, names);
    ASSERT_NE(s.repo.git_result({"merge", "side"}).exit_code, 0);
    const Stub stub = make_stub(tools.path(), "tool", "printf 'resolved\\n' > \"$1\"; exit 0");
    s.repo.git({"config", "merge.tool", "stub"});
    s.repo.git({"config", "mergetool.stub.cmd", "'" + stub.script.string() + "' \"$MERGED\""});
    s.repo.git({"config", "mergetool.stub.trustExitCode", "true"});
    s.repo.git({"config", "mergetool.keepBackup", "false"});
    // Taken after the merge stopped, so it holds the conflicted contents; a temporary file left by
    // a refused call would show up as an extra entry.
    const auto before = worktree_files(s.repo.path());
    for (const std::string name : {"--all", "-x"}) {
        expect_error(s.call("git_open_merge_tool", {{"path", name}, {"mode", "git_mergetool"}}),
                     {"invalid_argument",
                      "git mergetool takes a file name starting with - for an option: open " + name +
                          " in a custom merge tool",
                      std::nullopt, s.repo_id});
        EXPECT_EQ(worktree_files(s.repo.path()), before) << name;
    }
    EXPECT_FALSE(stub.has("argv"));
    // The "U" filter lists unmerged paths: all three are still in conflict, so the refusals staged
    // nothing either.
    EXPECT_EQ(s.repo.git({"diff", "--name-only", "--diff-filter=U"}), "--all\n-x\nd/-y\n");
    // The same names open in a custom tool.
    s.ok("git_open_merge_tool", custom(stub, "{path}", "--all"));
    EXPECT_EQ(s.repo.read("--all"), "resolved\n");
    s.ok("git_open_merge_tool", {{"path", "d/-y"}, {"mode", "git_mergetool"}});
    EXPECT_EQ(s.repo.read("d/-y"), "resolved\n");
}

TEST(MergeTool, WhileTheToolRunsTheSameRepositoryWaitsAndAnotherDoesNot) {
    RepoSession s;
    test::TempRepo other;
    const std::string other_id = test::register_repo_in(s.host, other.path());
    test::TempDir tools;
    s.repo.write("f.txt", "x\n");
    // The marker file tells the test that the tool is running; the stub then stays open until
    // release() is called.
    const Stub stub = make_stub(tools.path(), "tool", ": > \"$d/started\"; wait_release; exit 0");

    std::optional<CallResult> merged, same, elsewhere;
    auto submit = [&](std::string_view cmd, json req, std::optional<CallResult>& into) {
        // The posted work runs after this function has returned, so the command name and request
        // are copied into it. The answer is written through a reference, so the optionals must
        // outlive the wait.
        s.host.shell().post([&, cmd = std::string(cmd), req] {
            s.host.submit(cmd, json{{"req", req}}.dump(), "main", [&](CallResult r) { into = std::move(r); });
        });
    };
    // The main loop sleeps until work arrives: a waker makes it look again now and then (the
    // answers themselves are only ever read on the main thread).
    auto run_until = [&](auto done) {
        // The condition can come true without any work reaching the loop, as when the stub creates
        // its marker file. Empty work every 20 ms makes the loop test it again. The thread uses
        // this local flag, so it is joined before the function returns.
        std::atomic<bool> stop{false};
        std::thread waker([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                s.host.shell().post([] {});
            }
        });
        s.host.shell().run_until(done);
        stop = true;
        waker.join();
    };
    json req = custom(stub, "{path}", "f.txt");
    // This request goes straight to the host, so it has to name its repository itself.
    req["repo_id"] = s.repo_id;
    submit("git_open_merge_tool", req, merged);
    // An early answer ends the wait too: a tool that failed to start would never leave its marker,
    // and the next line then shows the error.
    run_until([&] { return stub.has("started") || merged.has_value(); });
    ASSERT_FALSE(merged) << merged->value;
    // Submitted before the command for the other repository, so that one answering first shows
    // that the wait is per repository and not for the whole host.
    submit("git_conflicts", {{"repo_id", s.repo_id}}, same);
    submit("git_conflicts", {{"repo_id", other_id}}, elsewhere);
    run_until([&] { return elsewhere.has_value(); });
    ASSERT_TRUE(elsewhere && elsewhere->ok) << (elsewhere ? elsewhere->value : "");
    EXPECT_FALSE(merged) << "the tool is still open";
    EXPECT_FALSE(same) << "a command on the repository the tool holds answered";
    // Only now may the tool end. Its answer and that of the command queued behind it are both due
    // after this.
    stub.release();
    run_until([&] { return merged.has_value() && same.has_value(); });
    EXPECT_TRUE(merged->ok) << merged->value;
    EXPECT_TRUE(same->ok) << same->value;
}

TEST(MergeTool, GitMergetoolArguments) {
    test::TempRepo repo;
    repo.write("-x", "");
    auto path = validate_repo_path(repo.path(), "-x");
    ASSERT_TRUE(path);
    // The "--" makes Git read "-x" as a path, and "--no-prompt" keeps it from asking before it
    // starts the tool. The name passes through unchanged here, so refusing a leading dash is not
    // this function's work.
    EXPECT_EQ(mergetool_args(*path).argv(), (std::vector<std::string>{"mergetool", "--no-prompt", "--", "-x"}));
}

}  // namespace
}  // namespace lb
