// The runner of programs that are not Git: no terminal, no input, outputs captured, and the time
// limit and output cap ending the whole process group.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/git/process/program_run.h"
#include "tests/git/settings/settings_support.h"

namespace lb {
namespace {

using namespace std::chrono_literals;
using settings_test::ScopedEnv;
namespace fs = std::filesystem;

ProgramCall sh(const std::string& script, std::chrono::milliseconds limit = 10s, std::size_t cap = 1 << 20) {
    return ProgramCall{"/bin/sh", {"-c", script}, limit, cap};
}

// Ended: no such process, or a zombie its new parent has not reaped yet.
bool gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ProgramRun, OutputsExitCodeNoInputNoTerminal) {
    auto r = run_program(sh("echo out; echo err >&2; exit 3"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->exit_code, 3);

    // Standard input is empty at once, and there is no terminal to open.
    r = run_program(
        sh("cat; (true </dev/tty) 2>/dev/null && echo tty; echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\""));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out.find("tty"), std::string::npos) << r->out;
    // The program leads a session of its own.
    std::stringstream ids(r->out);
    long pid = 0, sid = -1;
    ids >> pid >> sid;
    EXPECT_EQ(pid, sid) << r->out;

    r = run_program(sh("kill -9 $$"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, std::nullopt);
}

TEST(ProgramRun, TimeLimitKillsTheWholeGroup) {
    test::TempDir dir;
    const auto pidfile = dir.path() / "pid";
    const auto start = std::chrono::steady_clock::now();
    auto r = run_program(sh("sleep 30 & echo $! > '" + pidfile.string() + "'; sleep 30", 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "timed out after 1s");
    pid_t background = 0;
    std::ifstream(pidfile) >> background;
    ASSERT_GT(background, 0);
    EXPECT_TRUE(gone(background));
}

TEST(ProgramRun, OutputCapAndLeftoverGrandchildren) {
    auto r = run_program(sh("yes", 10s, 1000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "output exceeded 1000 bytes");

    // Something the program left running still holds the output: the run ends anyway.
    const auto start = std::chrono::steady_clock::now();
    r = run_program(sh("(sleep 30 &); echo done", 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, "done\n");
    EXPECT_EQ(r->exit_code, 0);
}

TEST(ProgramRun, ProgramsComeFromAbsolutePathEntriesOnly) {
    test::TempDir dir;
    settings_test::write_file(dir.path() / "bin/tool", "#!/bin/sh\n", 0755);
    settings_test::write_file(dir.path() / "plain/tool", "#!/bin/sh\n", 0644);
    fs::create_directories(dir.path() / "folder/tool");
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    {
        ScopedEnv path("PATH",
                       "bin:" + (dir.path() / "plain").string() + ":" + (dir.path() / "folder").string());
        EXPECT_EQ(find_program("tool"), std::nullopt);
    }
    {
        ScopedEnv path("PATH", "bin::" + (dir.path() / "bin").string());
        EXPECT_EQ(find_program("tool"), dir.path() / "bin/tool");
        EXPECT_EQ(find_program("bin/tool"), std::nullopt);
    }
    fs::current_path(cwd);
    auto r = run_program(ProgramCall{dir.path() / "missing", {}, 1s, 100});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lb
