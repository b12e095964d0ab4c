// A trace of the user's never lands in what the program reads from Git: a tracing variable whose
// value sends Git's lines into its standard output, in any spelling, sends them to its standard
// error instead; one that names a file of its own keeps it.
#include <gtest/gtest.h>

#include <filesystem>

#include "src/git/process/git_environment.h"
#include "tests/support/repo_session.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

namespace fs = std::filesystem;

TEST(TraceDestinations, OnlyAPathThroughTheProcessFilesReachesStandardOutput) {
    test::TempDir dir;
    const auto d = dir.path();
    fs::create_symlink("/dev/stdout", d / "out");
    fs::create_symlink("/proc/self", d / "self");
    fs::create_symlink("out", d / "relative");
    std::string up;
    for (auto p = d; p != p.root_path(); p = p.parent_path()) up += "../";
    fs::create_symlink(up + "dev", d / "dev");
    fs::create_directory(d / "traces");
    fs::create_symlink("loop", d / "loop");

    const struct {
        std::string value;
        bool reaches;
    } cases[] = {
        {"/dev/stdout", true},
        {"/proc/self/fd/1", true},
        {"/dev/fd/1", true},
        {"/proc/thread-self/fd/1", true},
        {"//dev/./stdout", true},
        {"/tmp/../dev/stdout", true},
        {(d / "out").string(), true},
        {(d / "self/fd/1").string(), true},
        {(d / "relative").string(), true},
        {(d / "dev/stdout").string(), true},
        // Git's standard error, a descriptor of its own, a socket, files and folders of their own.
        {"1", false},
        {"true", false},
        {"2", false},
        {"", false},
        {"af_unix:/tmp/trace.sock", false},
        {"dev/stdout", false},
        {(d / "trace.log").string(), false},
        {(d / "traces").string(), false},
        {(d / "missing/trace.log").string(), false},
        {(d / "loop").string(), false},
        {"/dev/null", false},
    };
    for (const auto& c : cases) EXPECT_EQ(trace_reaches_standard_output(c.value), c.reaches) << c.value;
}

TEST(TraceDestinations, ATraceIntoStandardOutputGoesToStandardErrorAndChangesNoAnswer) {
    test::RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.git({"branch", "topic"});
    s.repo.write("a.txt", "b\n");
    test::TempDir dir;
    fs::create_symlink("/dev/stdout", dir.path() / "out");
    fs::create_symlink("/proc/self", dir.path() / "self");

    const std::pair<const char*, nlohmann::json> calls[] = {
        {"git_log", nlohmann::json::object()},
        {"git_branch_list", nlohmann::json::object()},
        {"git_status", nlohmann::json::object()},
    };
    std::vector<std::string> plain;
    for (const auto& [cmd, req] : calls) plain.push_back(s.call(cmd, req).value);
    ASSERT_NE(plain[1].find("\"current\":\"main\""), std::string::npos) << plain[1];

    const std::pair<const char*, std::string> traces[] = {
        {"GIT_TRACE", "/dev/stdout"},
        {"GIT_TRACE_SETUP", "/proc/self/fd/1"},
        {"GIT_TRACE2_PERF", "/dev/fd/1"},
        {"GIT_TRACE2_EVENT", (dir.path() / "out").string()},
        {"GIT_TRACE2", (dir.path() / "self/fd/1").string()},
    };
    for (const auto& [name, value] : traces) {
        test::ScopedEnv trace(name, value);
        for (std::size_t i = 0; i < std::size(calls); ++i)
            EXPECT_EQ(s.call(calls[i].first, calls[i].second).value, plain[i]) << name << "=" << value;
    }

    // The lines are in Git's standard error, where a failure's text carries them.
    {
        test::ScopedEnv trace("GIT_TRACE", "/dev/stdout");
        const auto e = s.err("git_show_commit_files", {{"sha", "no-such-revision"}});
        EXPECT_NE(e["git_stderr"].get<std::string>().find("trace: built-in: git diff-tree"),
                  std::string::npos)
            << e.dump();
    }
    // A trace into a file of its own is kept there.
    const auto log = dir.path() / "trace.log";
    {
        test::ScopedEnv trace("GIT_TRACE", log.string());
        EXPECT_EQ(s.call("git_log").value, plain[0]);
    }
    EXPECT_NE(test::read_bytes(log).find("trace: built-in: git log"), std::string::npos);
}

// Trace targets come from the user's global or system configuration too, where no variable of
// this process tells of them: they never reach what the program reads either. A variable of the
// user's that names a file still traces there (Git takes it before the configuration).
TEST(TraceDestinations, TraceTargetsOfTheUsersConfigurationStayOutOfAnswers) {
    test::RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    s.repo.write("a.txt", "b\n");
    const std::pair<const char*, nlohmann::json> calls[] = {
        {"git_log", nlohmann::json::object()},
        {"git_status", nlohmann::json::object()},
        {"git_branch_list", nlohmann::json::object()},
    };
    std::vector<std::string> plain;
    for (const auto& [cmd, req] : calls) plain.push_back(s.call(cmd, req).value);

    test::TempDir dir;
    const auto file = test::write_traced_config(dir.path() / "traced.gitconfig");
    for (const bool in_system : {false, true}) {
        test::ScopedEnv global("GIT_CONFIG_GLOBAL", in_system ? std::string() : file.string());
        test::ScopedEnv nosystem("GIT_CONFIG_NOSYSTEM", in_system ? "" : "1");
        test::ScopedEnv system_file("GIT_CONFIG_SYSTEM", in_system ? file.string() : std::string());
        for (std::size_t i = 0; i < std::size(calls); ++i)
            EXPECT_EQ(s.call(calls[i].first, calls[i].second).value, plain[i])
                << calls[i].first << (in_system ? " system" : " global");
        const auto events = dir.path() / (in_system ? "system.events" : "global.events");
        test::ScopedEnv trace("GIT_TRACE2_EVENT", events.string());
        EXPECT_EQ(s.call("git_log").value, plain[0]);
        EXPECT_NE(test::read_bytes(events).find("\"event\":\"version\""), std::string::npos);
    }
}

}  // namespace
}  // namespace lb
