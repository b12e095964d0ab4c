// The fault-injecting stand-in for Git: it forwards to the real Git, counts runs per subcommand and
// over all, and makes exactly the chosen run fail in the chosen way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/crash/fault_git.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

struct Case {
    const char* at;
    const char* action;
    int exit_code;              // of the faulted run; 128 + 9 for SIGKILL through the shell
    const char* tag_after_run;  // whether the faulted run still did its work
};

TEST(FaultGit, FailsExactlyTheChosenRunInTheChosenWay) {
    const std::string& standin = test::fault_git_path();
    const Case cases[] = {
        {"tag:2", "exit:3", 3, "no"},       {"*:3", "exit:1", 1, "no"},          {"tag:2", "kill", -9, "no"},
        {"tag:2", "kill-after", -9, "yes"}, {"tag:2", "exit-after:5", 5, "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " " + c.action);
        test::TempRepo repo;
        repo.commit_file("a.txt", "a\n", "a");
        test::TempDir state;
        // Runs the stand-in through a shell that reports a signal as a negative code.
        const auto git = [&](const std::string& args) {
            const std::string script =
                "LARCHBOW_FAULT_STATE='" + state.path().string() + "' LARCHBOW_FAULT_AT='" + c.at +
                "' LARCHBOW_FAULT_DO='" + c.action + "' '" + standin + "' " + args +
                " >/dev/null 2>&1; s=$?; if [ $s -gt 128 ]; then echo $((128 - s)); else echo $s; fi";
            return std::stoi(test::run(repo.path(), {"sh", "-c", script}).out);
        };
        // Runs 1..4: tag, status, tag, tag; the faulted one is the second tag (run 3) either way.
        EXPECT_EQ(git("tag first"), 0);
        EXPECT_EQ(git("status"), 0);
        EXPECT_EQ(git("tag second"), c.exit_code);
        EXPECT_EQ(git("tag third"), 0);
        const bool second =
            repo.git_result({"rev-parse", "-q", "--verify", "refs/tags/second"}).exit_code == 0;
        EXPECT_EQ(second, std::string(c.tag_after_run) == "yes");
        EXPECT_EQ(repo.git_result({"rev-parse", "-q", "--verify", "refs/tags/third"}).exit_code, 0);
        const auto log = test::lines(test::read_bytes(state.path() / "log"));
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[0], "1 tag tag first");
        EXPECT_EQ(log[1], "2 status status");
        EXPECT_EQ(log[2], "3 tag tag second");
        EXPECT_EQ(log[3], std::string("fault 3 ") + c.action);
        EXPECT_EQ(log[4], "4 tag tag third");
    }
}

// A run killed from inside: the hook of its own kills the Git that runs it at the chosen run of
// that hook, after the steps before it did their work, and says so in the log.
TEST(FaultGit, KillsTheGitOfTheChosenRunFromItsHook) {
    const std::string& standin = test::fault_git_path();
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "a");
    const std::string start = test::trim_nl(repo.git({"rev-parse", "HEAD"}));
    repo.git({"switch", "-q", "-c", "side"});
    repo.commit_file("b.txt", "b\n", "b");
    repo.commit_file("c.txt", "c\n", "c");
    repo.commit_file("d.txt", "d\n", "d");
    repo.git({"switch", "-q", "main"});
    test::TempDir state;
    const std::string script =
        "LARCHBOW_FAULT_STATE='" + state.path().string() +
        "' LARCHBOW_FAULT_AT='cherry-pick:1' LARCHBOW_FAULT_DO='hook:post-commit:2' '" + standin +
        "' cherry-pick main..side >/dev/null 2>&1; echo $?";
    EXPECT_EQ(test::trim_nl(test::run(repo.path(), {"sh", "-c", script}).out), "137");
    // The second step's commit made, its marker still there, the third step never made.
    EXPECT_EQ(repo.git({"log", "--format=%s", start + "..HEAD"}), "c\nb\n");
    EXPECT_EQ(test::trim_nl(test::read_bytes(repo.path() / ".git" / "CHERRY_PICK_HEAD")),
              test::trim_nl(repo.git({"rev-parse", "side~1"})));
    const auto log = test::lines(test::read_bytes(state.path() / "log"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "1 cherry-pick cherry-pick main..side");
    EXPECT_EQ(log[1], "fault 1 hook:post-commit:2");
    EXPECT_EQ(log[2], "hook killed post-commit 2");
}

TEST(FaultGit, FindsTheSubcommandBehindGlobalOptions) {
    const std::string& standin = test::fault_git_path();
    test::TempRepo repo;
    test::TempDir state;
    setenv("LARCHBOW_FAULT_STATE", state.path().c_str(), 1);
    setenv("LARCHBOW_FAULT_AT", "status:1", 1);
    const auto r =
        test::run(repo.path(), {standin, "-c", "color.ui=never", "-C", ".", "--no-pager", "status"});
    unsetenv("LARCHBOW_FAULT_STATE");
    unsetenv("LARCHBOW_FAULT_AT");
    EXPECT_EQ(r.exit_code, 128);
    const auto log = test::lines(test::read_bytes(state.path() / "log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "1 status -c color.ui=never -C . --no-pager status");
}

}  // namespace
}  // namespace lb
