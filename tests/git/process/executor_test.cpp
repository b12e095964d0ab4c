// The runner against a stub Git (a shell script whose behaviour the test picks through STUB),
// and against the real Git in temporary repositories.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/spawn.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

// The stream is a temporary, so the file is flushed and closed at the end of its statement. That
// matters because Linux refuses to execute a file that is still open for writing.
void write_exec(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// STUB picks the branch; STUB_N is a byte count, exit code or descriptor number, and STUB_PIDFILE
// is where the branches that start a long sleep leave their traces. "sleep" and "deaf" write the
// shell's pid first and its child's second, while "straggler" writes the child's alone, and the
// tests index pids() by that order. The sleeps last 30 s, longer than the limit that opts() sets,
// so a run that waits for one cannot pass as a success.
constexpr std::string_view kStub = R"(#!/bin/sh
case "$STUB" in
  env) env ;;
  bytes) head -c "$STUB_N" /dev/zero ;;
  errbytes) head -c "$STUB_N" /dev/zero >&2 ;;
  flood) head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait ;;
  exit) printf 'some output'; printf 'Fatal: Authentication Failed for x\n' >&2; exit "$STUB_N" ;;
  sleep) echo $$ > "$STUB_PIDFILE"; sleep 30 & echo $! >> "$STUB_PIDFILE"; wait ;;
  straggler) sleep 30 & echo $! > "$STUB_PIDFILE"; echo done ;;
  cat) cat ;;
  stdin) readlink /proc/self/fd/0 ;;
  noread) exit 0 ;;
  fd) if [ -e /proc/$$/fd/"$STUB_N" ]; then echo leaked; else echo clean; fi ;;
  ids) cut -d' ' -f1,5,6 /proc/$$/stat ;;
  pwd) pwd ;;
  badutf8) printf 'a\377b' ; printf 'e\377' >&2 ;;
  lock) trap 'rm -f "$STUB_PIDFILE.lock"; exit 143' TERM; touch "$STUB_PIDFILE.lock"; sleep 30 & wait ;;
  deaf) trap '' TERM; echo $$ > "$STUB_PIDFILE"; sleep 30 & echo $! >> "$STUB_PIDFILE"; wait; wait ;;
  *) echo "unknown stub mode" >&2; exit 99 ;;
esac
)";

// Each test gets a folder of its own with a fresh stub and pid file. Runs go straight to
// spawn_git, below run_git, so the raw result and the raw error can be checked.
class Runner : public ::testing::Test {
  protected:
    void SetUp() override { write_exec(stub_, kStub); }

    // Starts from a plain GitRunOptions, not default_git_options(), so the program is the stub and
    // not the machine's Git. The STUB pairs travel in o.env, which the runner applies last.
    GitRunOptions opts(std::string mode, std::string n = "0") const {
        GitRunOptions o;
        o.git = stub_;
        o.git_source = GitSource::Env;
        o.timeout = std::chrono::seconds(20);
        o.env = {{"STUB", std::move(mode)}, {"STUB_N", std::move(n)}, {"STUB_PIDFILE", pidfile_.string()}};
        return o;
    }
    // The stub ignores its arguments, but the runner does not: it reads the subcommand from them
    // for the failure message and for the choice of literal pathspecs.
    ExecResult<GitRawOutput> run(const GitRunOptions& o, std::vector<std::string> args = {"status"}) const {
        return spawn_git(dir_.path(), args, o);
    }
    // A missing or half-written file gives fewer pids, not an error, which lets the cancel test
    // poll this while the stub is still writing.
    std::vector<pid_t> pids() const {
        std::ifstream f(pidfile_);
        std::vector<pid_t> v;
        pid_t p;
        while (f >> p) v.push_back(p);
        return v;
    }

    // Must stay declared before stub_ and pidfile_: members are initialised in declaration order,
    // and both build their paths from dir_.
    TempDir dir_;
    fs::path stub_ = dir_.path() / "bin" / "git";
    fs::path pidfile_ = dir_.path() / "pids";
};

// Gone, or a zombie waiting for a reaper that is not us.
bool process_gone(pid_t pid) {
    // Polls for about 2 s (200 rounds of 10 ms), since a killed process does not vanish the
    // instant the signal is sent. That is far less than the stub's 30 s sleep, so a process that
    // merely ended by itself would not be mistaken for a killed one.
    for (int i = 0; i < 200; ++i) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        if (!f) return true;
        std::string line;
        std::getline(f, line);
        // The command name stands in parentheses and may itself contain spaces or ")", so the last
        // ")" is the one that closes it. The state letter is two characters on: in "12 (sleep) Z
        // 1" the ")" is at index 9 and the Z at 11.
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::map<std::string, std::string> parse_env(const std::string& text) {
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first "=", so a value may contain more of them: "A=b=c" gives "A" the
        // value "b=c". Lines without "=" are skipped, and a repeated name keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

TEST_F(Runner, OutputCapIsExactPerStream) {
    struct Case {
        const char* mode;
        std::size_t n;
        bool ok;
        const char* message;
    };
    // Exactly kMaxGitOutput bytes are accepted and one more fails the run. The message names the
    // stream that went over, so stdout and stderr are each held to the limit.
    const Case cases[] = {
        {"bytes", kMaxGitOutput, true, ""},
        {"bytes", kMaxGitOutput + 1, false, "git stdout exceeded max output size"},
        {"errbytes", kMaxGitOutput, true, ""},
        {"errbytes", kMaxGitOutput + 1, false, "git stderr exceeded max output size"},
    };
    for (const auto& c : cases) {
        auto r = run(opts(c.mode, std::to_string(c.n)));
        ASSERT_EQ(r.has_value(), c.ok) << c.mode << " " << c.n;
        if (c.ok) {
            EXPECT_EQ(std::string(c.mode) == "bytes" ? r->out.size() : r->err.size(), c.n);
        } else {
            EXPECT_EQ(r.error().kind, GitExecError::Kind::Other);
            EXPECT_EQ(r.error().message, c.message);
            const auto e = classify_git_failure(r.error());
            // Going over the cap is reported without the captured stderr: git_stderr is null even
            // when stderr was the stream that overflowed.
            EXPECT_EQ(error_json_text(e), std::string(R"({"code":"git_command_failed","message":")") +
                                              c.message + R"(","git_stderr":null,"repo_id":null})");
        }
    }
}

TEST_F(Runner, SmallCapAndBothStreamsFloodingAtOnce) {
    // Both streams carry 3,000,000 bytes at once, far more than a pipe holds. A runner that
    // drained one stream to its end before the other would leave the child blocked on the full one
    // until the timeout.
    auto o = opts("flood");
    auto r = run(o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out.size(), 3000000u);
    EXPECT_EQ(r->err.size(), 3000000u);
    // With a cap of 1000 either stream may cross it first, so just the kind is checked and not
    // which stream the message names.
    o.max_output = 1000;
    r = run(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GitExecError::Kind::Other);
}

TEST_F(Runner, ExitCodesDecideSuccess) {
    struct Case {
        int code;
        std::vector<int> accept;
        bool ok;
    };
    // The accept list alone decides: exit code 1 fails against {0} and passes against {0, 1},
    // where 2 still fails.
    const Case cases[] = {
        {0, {0}, true}, {1, {0}, false}, {1, {0, 1}, true}, {2, {0, 1}, false}, {128, {0}, false},
    };
    for (const auto& c : cases) {
        auto o = opts("exit", std::to_string(c.code));
        o.accept_exit_codes = c.accept;
        // The leading "-c a=b" makes sure the failure message names "push" and not the option or
        // its value.
        auto r = run(o, {"-c", "a=b", "push", "origin"});
        ASSERT_EQ(r.has_value(), c.ok) << c.code;
        if (c.ok) {
            EXPECT_EQ(r->exit_code, c.code);
            EXPECT_EQ(r->out, "some output");
        } else {
            const auto& e = r.error();
            EXPECT_EQ(e.kind, GitExecError::Kind::Failed);
            EXPECT_EQ(e.message, "git push failed");
            EXPECT_EQ(e.exit_code, c.code);
            EXPECT_EQ(e.stderr_text, "Fatal: Authentication Failed for x\n");
            const auto g = classify_git_failure(e);
            // Neither the message nor the exit code mentions authentication, so the code has to
            // come from the stderr text. It is the same for exit codes 1, 2 and 128.
            EXPECT_EQ(g.code, ErrorCode::AuthFailed);
            EXPECT_EQ(g.git_stderr, "Fatal: Authentication Failed for x\n");
        }
    }
}

TEST_F(Runner, FailureMessageNamesCommandWhenThereIsNoSubcommand) {
    auto o = opts("exit", "3");
    // None of these has a subcommand: no arguments, an option alone, and "-c" that takes "x" as
    // its value. The first element is spelt out as a vector so that the type of the whole list can
    // be deduced from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--version"}, {"-c", "x"}}) {
        auto r = run(o, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "git command failed");
    }
}

TEST_F(Runner, TimeoutKillsTheWholeProcessGroup) {
    auto o = opts("sleep");
    // One second against a sleep of 30 s, so the limit is what ends this run.
    o.timeout = std::chrono::seconds(1);
    auto r = run(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GitExecError::Kind::Timeout);
    // The error carries the limit itself, in whole seconds, and the classified message is built
    // from it as "after 1s".
    EXPECT_EQ(r.error().timeout_secs, 1u);
    EXPECT_EQ(classify_git_failure(r.error()).message, "git timed out after 1s");
    EXPECT_EQ(classify_git_failure(r.error()).code, ErrorCode::Timeout);
    const auto p = pids();
    // p[0] is the shell and p[1] the sleep it started. Killing just the direct child would leave
    // p[1] running, so the signal has to go to the whole group.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(process_gone(p[0])) << "the stub survived";
    EXPECT_TRUE(process_gone(p[1])) << "its child survived";
}

TEST_F(Runner, AStoppedRunMayRemoveItsLockFilesAndIsKilledIfItDoesNot) {
    // Git removes its lock files when asked to end; killed outright it would leave them behind
    // and every later command of the repository would fail.
    auto o = opts("lock");
    // On TERM the stub's trap deletes the lock file and exits with 143. The run still has to
    // report Timeout, not a failure with that exit code.
    o.timeout = std::chrono::seconds(1);
    auto r = run(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GitExecError::Kind::Timeout);
    EXPECT_FALSE(fs::exists(pidfile_.string() + ".lock")) << "the stopped run had no chance to clean up";

    // The stub ignores TERM, and its sleep inherits that, so neither reacts to the polite request.
    // Only a following SIGKILL can end them.
    auto deaf = opts("deaf");
    deaf.timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(deaf));
    // The bound covers the one second limit and the wait between the two signals, and stays well
    // below the 30 s after which the sleep would end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const auto p = pids();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(process_gone(p[0])) << "a run that ignores the request survived";
    EXPECT_TRUE(process_gone(p[1]));
}

TEST_F(Runner, CancelKillsTheWholeProcessGroup) {
    std::stop_source stop;
    auto o = opts("sleep");
    // Without a timeout the stop token is the one thing that can end this run early.
    o.timeout.reset();
    o.cancel = stop.get_token();
    // Waits up to 5 s (500 rounds of 10 ms) until both pids are on file, so the cancel strikes a
    // complete process group and the checks below have two pids to look at. The stop is requested
    // in either case, so the run cannot be left waiting on this thread.
    std::thread t([&] {
        for (int i = 0; i < 500 && pids().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    auto r = run(o);
    // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the whole program.
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GitExecError::Kind::Io);
    // A cancelled run is an Io error with ECANCELED, which is how a caller tells it from a
    // timeout.
    EXPECT_EQ(r.error().sys_errno, ECANCELED);
    for (pid_t p : pids()) EXPECT_TRUE(process_gone(p));
}

TEST_F(Runner, GrandchildHoldingThePipeCannotHangTheRun) {
    // The stub exits at once, leaving a child that keeps stdout and stderr open for 30 s. The
    // run must end well inside its 20 s limit, with what the stub wrote.
    auto r = run(opts("straggler"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "done\n");
    // The leftover child is killed although the run itself succeeded: process_gone() waits about 2
    // s, and the sleep would have lasted 30.
    const auto p = pids();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(process_gone(p[0]));
}

TEST_F(Runner, ChildRunsInItsOwnSessionAndProcessGroup) {
    auto r = run(opts("ids"));
    ASSERT_TRUE(r);
    // The stub cuts fields 1, 5 and 6 from its stat line: pid, process group and session. Cutting
    // at spaces works here because the command name, "git", contains none.
    std::istringstream in(r->out);
    long pid, pgrp, sid;
    in >> pid >> pgrp >> sid;
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(sid, pid);
    // If the child shared the group of the test process, the group kill on timeout or cancel would
    // end the test as well.
    EXPECT_NE(pgrp, static_cast<long>(getpgrp()));
}

TEST_F(Runner, StdinIsNullDeviceUnlessFed) {
    auto r = run(opts("stdin"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "/dev/null\n");

    auto o = opts("cat");
    // An empty string is not the same as no value: the child is fed zero bytes and must then see
    // the end of its input, or cat would wait for the 20 s limit.
    o.stdin_data = std::string();
    r = run(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "");

    // Large input while the child writes it back: the writer and the readers must interleave.
    std::string big(8 * 1024 * 1024, '\0');
    // i * 7 repeats every 256 bytes, and i >> 13 adds one after each 8192, so neighbouring blocks
    // of 8 KiB differ and a swap of the two would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
    o.stdin_data = big;
    r = run(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->out == big);
}

TEST_F(Runner, ChildThatIgnoresItsInputCannotKillUs) {
    auto o = opts("noread");
    // 16 MiB cannot fit into the pipe, so part of the input is still unwritten when the stub
    // exits, and the write has to fail.
    o.stdin_data = std::string(16 * 1024 * 1024, 'x');
    auto r = run(o);
    // Still alive: SIGPIPE is ignored. The run was accepted, so the failed write is the error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GitExecError::Kind::Io);
    EXPECT_EQ(r.error().sys_errno, EPIPE);
}

TEST_F(Runner, NoDescriptorLeaksIntoTheChild) {
    const int leak = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leak, 0);
    // dup2 gives the copy no close-on-exec flag either, so both descriptors would be inherited if
    // the runner did nothing. Testing a low number and 77 shows that closing just the first few is
    // not enough.
    const int high = ::dup2(leak, 77);
    ASSERT_EQ(high, 77);
    for (int fd : {leak, high}) {
        auto r = run(opts("fd", std::to_string(fd)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->out, "clean\n") << fd;
    }
    ::close(leak);
    ::close(high);
}

TEST_F(Runner, InvalidUtf8IsReplacedInTextButKeptInBytes) {
    auto raw = run(opts("badutf8"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->out, "a\377b");
    // At this level stdout stays as raw bytes while stderr is already text: the byte 0xFF has
    // become U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(raw->err, "e\xEF\xBF\xBD");
    // Through run_git: text unless the call asks for bytes.
    TempRepo repo;
    repo.commit_file("f", "a\377b", "invalid utf-8");
    auto text = run_git(RepoHandle::folder(repo.path()), {"show", "HEAD:f"});
    ASSERT_TRUE(text);
    // The expected text is split in two because a hex escape takes every hex digit that follows;
    // written together, "\xBD" and "b" would be read as one escape.
    EXPECT_EQ(text->out,
              "a\xEF\xBF\xBD"
              "b");
    GitCall bytes{"show", "HEAD:f"};
    // The same command as above, so this setting is the one difference between the replaced and
    // the exact output.
    bytes.output = GitCall::Bytes;
    auto kept = run_git(RepoHandle::folder(repo.path()), std::move(bytes));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->out, "a\377b");
}

TEST_F(Runner, RunsInTheGivenFolder) {
    auto r = run(opts("pwd"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, dir_.path().string() + "\n");
    // The stub's path is absolute and still valid, so the folder alone makes this fail. The kind
    // is Io, unlike the Other of a program that cannot be found.
    auto missing = spawn_git(dir_.path() / "gone", {"status"}, opts("pwd"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GitExecError::Kind::Io);
}

TEST_F(Runner, MissingOrRelativeProgramIsNotFound) {
    // "bin/git" does exist below the folder the run starts in, and would be found if a relative
    // path were tried after changing into it. Relative programs are refused whether or not they
    // exist.
    for (const fs::path& git : {dir_.path() / "nope" / "git", fs::path("git"), fs::path("bin/git")}) {
        auto o = opts("pwd");
        o.git = git;
        auto r = run(o);
        ASSERT_FALSE(r) << git;
        EXPECT_EQ(r.error().kind, GitExecError::Kind::Other);
        EXPECT_EQ(r.error().message, "git executable not found on PATH (bundled git comes later)");
    }
}

// Sets variables for one test and restores them.
class EnvGuard {
  public:
    // The change applies to the whole process, so it has to happen while no other thread reads the
    // environment. The old value is saved before it is overwritten.
    void set(const char* k, const char* v) {
        save(k);
        setenv(k, v, 1);
    }
    void unset(const char* k) {
        save(k);
        unsetenv(k);
    }
    ~EnvGuard() {
        // An entry without a value means the variable did not exist before, so it is removed again
        // and not set to an empty string.
        for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
    }

  private:
    void save(const char* k) {
        // The first save wins. When a test sets PATH twice, the second call must not record the
        // test's own first value as the one to restore.
        if (saved_.count(k)) return;
        const char* v = getenv(k);
        saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Runner, ChildEnvironment) {
    EnvGuard env;
    for (const char* k : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                          "GIT_COMMON_DIR", "GIT_CONFIG_PARAMETERS", "GIT_ALTERNATE_OBJECT_DIRECTORIES"})
        env.set(k, "/elsewhere");
    // Set to 1 in this process on purpose: a run that does not ask for literal pathspecs must
    // arrive without the variable, not with the inherited value.
    env.set("GIT_LITERAL_PATHSPECS", "1");
    for (const char* k : {"GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"}) env.set(k, "1");
    env.set("GIT_EDITOR", "vim");
    env.set("LB_UNRELATED", "kept");

    struct Case {
        std::vector<std::string> args;
        bool literal;
    };
    // literal tells whether the child should get GIT_LITERAL_PATHSPECS=1. It depends on the
    // subcommand, found past "-c" and its value: checkout and status get it, while fetch, stash,
    // cherry-pick and a command line with no subcommand do not.
    const Case cases[] = {
        {{"-c", "core.quotePath=true", "checkout", "x"}, true},
        {{"-c", "core.quotePath=true", "fetch"}, false},
        {{"status"}, true},
        {{"stash", "list"}, false},
        {{"cherry-pick", "x"}, false},
        {{}, false},
        {{"--no-pager", "-c"}, false},
    };
    for (const auto& c : cases) {
        auto r = run(opts("env"), c.args);
        ASSERT_TRUE(r);
        auto m = parse_env(r->out);
        // Absence is tested with count(), because m[k] would insert an empty entry and could not
        // tell a missing variable from an empty one.
        for (const char* k : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                              "GIT_COMMON_DIR", "GIT_CONFIG_PARAMETERS", "GIT_ALTERNATE_OBJECT_DIRECTORIES"})
            EXPECT_EQ(m.count(k), 0u) << k;
        EXPECT_EQ(m["GIT_TERMINAL_PROMPT"], "0");
        // "true" as the editor exits at once with success, so a command that opens an editor goes
        // on with the prepared text and does not wait for a user.
        EXPECT_EQ(m["GIT_EDITOR"], "true");
        EXPECT_EQ(m["GIT_OPTIONAL_LOCKS"], "0");
        // Failures are told apart by their stderr text, as the authentication case shows, so Git's
        // messages should not arrive translated.
        EXPECT_EQ(m["LANGUAGE"], "en");
        EXPECT_EQ(m["LB_UNRELATED"], "kept");
        // The test isolation's own variables are not repository variables and pass through.
        EXPECT_EQ(m["GIT_CONFIG_GLOBAL"], getenv("GIT_CONFIG_GLOBAL"));
        EXPECT_EQ(m["HOME"], getenv("HOME"));
        if (c.literal)
            EXPECT_EQ(m["GIT_LITERAL_PATHSPECS"], "1");
        else
            EXPECT_EQ(m.count("GIT_LITERAL_PATHSPECS"), 0u);
        // A path is that path whatever this process was started with.
        for (const char* k : {"GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"})
            EXPECT_EQ(m.count(k), 0u) << k;
    }

    // The caller's own pairs come last and may set anything, repository variables included.
    auto o = opts("env");
    // The runner sets GIT_EDITOR itself and strips GIT_INDEX_FILE, so these two pairs show that
    // the caller's value overrides the one and brings back the other.
    o.env.emplace_back("GIT_EDITOR", "nano");
    o.env.emplace_back("GIT_INDEX_FILE", "/tmp/idx");
    auto r = run(o);
    ASSERT_TRUE(r);
    auto m = parse_env(r->out);
    EXPECT_EQ(m["GIT_EDITOR"], "nano");
    EXPECT_EQ(m["GIT_INDEX_FILE"], "/tmp/idx");
}

TEST_F(Runner, InheritedGitVariablesReachGitOnlyWhereTheUserSetsThemForTransportTracingOrConfiguration) {
    // What this process was started with, each name with a value of its own.
    const struct {
        // reaches tells whether the inherited value arrives in the child. A similar beginning is
        // not enough: GIT_SSL_CAINFO passes and GIT_SSL_CAINFO_LATER does not, so a name nobody
        // has listed stays out.
        const char* name;
        bool reaches;
    } inherited[] = {
        // Another strategy than the trial's, another program for the todo or a diff, another hash or
        // repository found, a commit's date fixed, and names no Git knows yet.
        {"GIT_TEST_MERGE_ALGORITHM", false},
        {"GIT_SEQUENCE_EDITOR", false},
        {"GIT_EXTERNAL_DIFF", false},
        {"GIT_PAGER", false},
        {"GIT_DEFAULT_HASH", false},
        {"GIT_CEILING_DIRECTORIES", false},
        {"GIT_DISCOVERY_ACROSS_FILESYSTEM", false},
        {"GIT_EXEC_PATH", false},
        {"GIT_TEMPLATE_DIR", false},
        {"GIT_ATTR_SOURCE", false},
        {"GIT_MERGE_VERBOSITY", false},
        {"GIT_REFLOG_ACTION", false},
        {"GIT_AUTHOR_DATE", false},
        {"GIT_CONFIG_KEY_90", false},
        {"GIT_CONFIG_VALUE_90", false},
        {"GIT_SOMETHING_LATER", false},
        {"GIT_SSL_CAINFO_LATER", false},
        // The user's transport, tracing, configuration files and identity.
        {"GIT_SSH_COMMAND", true},
        {"GIT_SSH", true},
        {"GIT_SSH_VARIANT", true},
        {"GIT_ASKPASS", true},
        {"GIT_PROXY_COMMAND", true},
        {"GIT_SSL_CAINFO", true},
        {"GIT_SSL_NO_VERIFY", true},
        {"GIT_HTTP_USER_AGENT", true},
        {"GIT_HTTP_PROXY_AUTHMETHOD", true},
        {"GIT_ALLOW_PROTOCOL", true},
        {"GIT_CURL_VERBOSE", true},
        {"GIT_TRACE", true},
        {"GIT_TRACE_PACKET", true},
        {"GIT_TRACE2_EVENT", true},
        {"GIT_CONFIG_SYSTEM", true},
        {"GIT_CONFIG_NOSYSTEM", true},
        {"GIT_AUTHOR_NAME", true},
        {"GIT_COMMITTER_EMAIL", true},
    };
    EnvGuard env;
    // Each value contains its own variable's name, so a value that ended up under another name
    // would be noticed.
    for (const auto& v : inherited) env.set(v.name, (std::string("/inherited/") + v.name).c_str());
    for (const auto& args : {std::vector<std::string>{"merge", "side"}, std::vector<std::string>{"status"}}) {
        auto r = run(opts("env"), args);
        ASSERT_TRUE(r);
        auto m = parse_env(r->out);
        for (const auto& v : inherited) {
            // Adds the variable's name to a failure message, which would otherwise look the same
            // for each entry of the table.
            SCOPED_TRACE(v.name);
            if (v.reaches) {
                EXPECT_EQ(m[v.name], std::string("/inherited/") + v.name);
            } else {
                EXPECT_EQ(m.count(v.name), 0u);
            }
        }
    }

    // A run's own pair reaches Git whatever its name.
    auto o = opts("env");
    // The same name is dropped when inherited, as the table above shows; given in the run's own
    // options it gets through.
    o.env.emplace_back("GIT_SEQUENCE_EDITOR", "true");
    auto r = run(o, {"rebase", "-i", "up"});
    ASSERT_TRUE(r);
    EXPECT_EQ(parse_env(r->out)["GIT_SEQUENCE_EDITOR"], "true");
}

TEST(GitSubcommand, FirstNonOptionNotAfterDashC) {
    struct Case {
        std::vector<std::string> args;
        std::string_view sub;
    };
    // An empty argument does not start with a dash, so it ends the search: {"", "x"} gives "" and
    // not "x". After "-c" the next argument is skipped even when it is empty, which leaves no
    // subcommand.
    const Case cases[] = {
        {{}, ""},
        {{"status"}, "status"},
        {{"-c", "core.quotePath=true", "diff", "x"}, "diff"},
        {{"-c", "a=b", "-c", "c=d", "log"}, "log"},
        {{"--no-pager", "log"}, "log"},
        {{"-C", "dir", "log"}, "dir"},  // only -c takes its value out of the search
        {{"--version"}, ""},
        {{"", "x"}, ""},
        {{"-c", ""}, ""},
        {{"-x", ""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(git_subcommand(c.args), c.sub);
}

class ResolveGit : public ::testing::Test {
  protected:
    // Clears both settings of the machine running the tests, so each test starts from the same
    // state; env_ puts them back afterwards.
    void SetUp() override {
        env_.unset("LARCHBOW_GIT_PATH");
        env_.unset("LARCHBOW_BUNDLED_GIT_ROOT");
    }
    EnvGuard env_;
    TempDir dir_;
};

TEST_F(ResolveGit, ExplicitProgramWinsWhenItIsAnExecutableFile) {
    const auto mine = dir_.path() / "custom" / "bin" / "git";
    write_exec(mine, "#!/bin/sh\n");
    // A complete bundled Git is in place as well, so the explicit program wins by precedence and
    // not for lack of another candidate.
    const auto bundled = dir_.path() / "bundle";
    write_exec(bundled / "bin" / "git", "#!/bin/sh\n");
    env_.set("LARCHBOW_BUNDLED_GIT_ROOT", bundled.c_str());
    env_.set("LARCHBOW_GIT_PATH", mine.c_str());
    // Unlike git_executable(), this reads the environment on every call, which is what lets the
    // loop below change the variable and resolve again.
    auto g = resolve_git_executable();
    EXPECT_EQ(g.path, mine);
    EXPECT_EQ(g.source, GitSource::Env);
    // Even inside a complete Git root, an explicit program gets none of the bundled variables.
    EXPECT_TRUE(app_git_env(g.path, g.source, "/usr/bin").empty());

    std::ofstream(dir_.path() / "plain") << "x";  // not executable
    fs::create_directories(dir_.path() / "folder");
    // A bare name, an empty value, a file without execute permission, a folder and a missing path
    // are each passed over without an error, and the search moves on to the bundled Git.
    for (const fs::path& ignored : {fs::path("git"), fs::path("git.exe"), fs::path(""), dir_.path() / "plain",
                                    dir_.path() / "folder", dir_.path() / "missing"}) {
        env_.set("LARCHBOW_GIT_PATH", ignored.c_str());
        auto r = resolve_git_executable();
        EXPECT_EQ(r.source, GitSource::App) << ignored;
        EXPECT_EQ(r.path, bundled / "bin" / "git");
    }
}

TEST_F(ResolveGit, RelativeExplicitProgramIsStoredAbsolute) {
    const auto mine = dir_.path() / "g" / "git";
    write_exec(mine, "#!/bin/sh\n");
    const auto old = fs::current_path();
    // The current folder belongs to the whole process, so it is put back right after the call and
    // before any check.
    fs::current_path(dir_.path());
    env_.set("LARCHBOW_GIT_PATH", "g/git");
    auto g = resolve_git_executable();
    fs::current_path(old);
    EXPECT_EQ(g.source, GitSource::Env);
    EXPECT_TRUE(g.path.is_absolute());
    EXPECT_EQ(g.path, mine);
}

TEST_F(ResolveGit, PathSearchUsesOnlyAbsoluteEntries) {
    // A "git" in the current folder (think: a cloned repository) must never be picked through an
    // empty or relative PATH entry.
    write_exec(dir_.path() / "git", "#!/bin/sh\necho hijacked\n");
    write_exec(dir_.path() / "sub" / "git", "#!/bin/sh\necho hijacked\n");
    const auto real_bin = dir_.path() / "realbin";
    write_exec(real_bin / "git", "#!/bin/sh\n");
    const auto old = fs::current_path();
    fs::current_path(dir_.path());
    // This PATH splits into two empty entries, ".", "sub" and the absolute folder. Each entry
    // before the last would lead to one of the planted programs, so reaching real_bin proves that
    // they were skipped.
    env_.set("PATH", (std::string("::.:sub:") + real_bin.string()).c_str());
    auto g = resolve_git_executable();
    // No absolute entry is left here. The search then gives back the bare name "git", which stands
    // for "not found".
    env_.set("PATH", ":.:sub");
    auto none = resolve_git_executable();
    fs::current_path(old);
    EXPECT_EQ(g.source, GitSource::Path);
    EXPECT_EQ(g.path, real_bin / "git");
    EXPECT_EQ(none.path, fs::path("git"));
    // And a program that is not absolute never runs.
    GitRunOptions o;
    // The run starts in a folder that does contain a "git", yet the bare name is refused before
    // anything is started.
    o.git = none.path;
    auto r = spawn_git(dir_.path(), {"status"}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "git executable not found on PATH (bundled git comes later)");
}

TEST_F(ResolveGit, BundledGitGetsItsOwnVariables) {
    const auto root = dir_.path() / "bundle";
    write_exec(root / "bin" / "git", "#!/bin/sh\n");
    env_.set("LARCHBOW_BUNDLED_GIT_ROOT", root.c_str());
    auto g = resolve_git_executable();
    ASSERT_EQ(g.source, GitSource::App);
    // The bundle's bin folder goes in front, the empty and the relative entry are dropped, and the
    // two absolute ones keep their order.
    auto env = app_git_env(g.path, g.source, "/usr/local/bin::relative:/usr/bin");
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0],
              (std::pair<std::string, std::string>("GIT_EXEC_PATH", (root / "libexec/git-core").string())));
    EXPECT_EQ(env[1], (std::pair<std::string, std::string>("GIT_TEMPLATE_DIR",
                                                           (root / "share/git-core/templates").string())));
    EXPECT_EQ(env[2], (std::pair<std::string, std::string>(
                          "PATH", (root / "bin").string() + ":/usr/local/bin:/usr/bin")));
    // Without a PATH the result is the bundle's folder alone, with no colon after it: a trailing
    // colon would be an empty entry, which means the current folder.
    EXPECT_EQ(app_git_env(g.path, g.source, nullptr).back().second, (root / "bin").string());
}

TEST(AppGitRoot, ExactNames) {
    struct Case {
        const char* path;
        std::optional<fs::path> root;
    };
    // Folder and program must be spelt exactly "bin" and "git", case included, and the path must
    // be absolute: "/g/bin/git" gives "/g", while "bin/git" gives no root.
    const Case cases[] = {
        {"/g/bin/git", fs::path("/g")},   {"/g/bin/Git", std::nullopt},
        {"/g/BIN/git", std::nullopt},     {"git", std::nullopt},
        {"bin/git", std::nullopt},        {"/g/cmd/git", std::nullopt},
        {"/g/bin/git.exe", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_git_root(c.path), c.root) << c.path;
    EXPECT_EQ(app_git_candidates("/r"), std::vector<fs::path>{"/r/bin/git"});
}

TEST(ProcessGit, IsResolvedOnceToAnAbsoluteProgram) {
    const auto& a = git_executable();
    EXPECT_TRUE(a.path.is_absolute()) << a.path;
    // The same address both times means one stored result, so a later change of the environment
    // does not alter which Git this process uses.
    EXPECT_EQ(&a, &git_executable());
    EXPECT_EQ(default_git_options().timeout, std::chrono::milliseconds(120'000));
    // 50 MiB: 50 * 1024 * 1024 = 52,428,800 bytes.
    EXPECT_EQ(default_git_options().max_output, 52'428'800u);
}

TEST(CheckedRun, FailureIsTheRecordWithRepoIdAndStderr) {
    TempDir notrepo;
    // The folder is not a repository, so Git itself fails. The third member is the id that has to
    // come back in the error record.
    auto r = run_git(RepoHandle{notrepo.path(), nullptr, "rid-1"}, {"status"});
    ASSERT_FALSE(r);
    const auto& e = r.error();
    EXPECT_EQ(e.code, ErrorCode::GitCommandFailed);
    EXPECT_EQ(e.message, "git status failed");
    EXPECT_EQ(e.repo_id, "rid-1");
    ASSERT_TRUE(e.git_stderr);
    EXPECT_NE(e.git_stderr->find("not a git repository"), std::string::npos);
    // The wording of Git's stderr is not fixed here, so the JSON is checked by its beginning and
    // by its repo_id, with the text between them left open.
    const auto json = error_json_text(e);
    EXPECT_EQ(json.rfind(R"({"code":"git_command_failed","message":"git status failed","git_stderr":")", 0),
              0u);
    EXPECT_NE(json.find(R"("repo_id":"rid-1"})"), std::string::npos);

    TempRepo repo;
    repo.commit_file("a.txt", "a", "first");
    auto ok = run_git(RepoHandle{repo.path(), nullptr, "rid-1"}, {"rev-parse", "--abbrev-ref", "HEAD"});
    ASSERT_TRUE(ok);
    // The trailing newline is still there: run_git hands output back untrimmed, and callers have
    // to cut it themselves.
    EXPECT_EQ(ok->out, "main\n");
    EXPECT_EQ(ok->exit_code, 0);
}

TEST(CheckedRun, InheritedRepositoryVariablesCannotRedirectARun) {
    TempRepo target, other;
    target.commit_file("t.txt", "t", "target commit");
    other.commit_file("o.txt", "o", "other commit");
    EnvGuard env;
    // If these two variables reached Git they would outweigh the folder of the run, and the log
    // would show "other commit".
    env.set("GIT_DIR", (other.path() / ".git").c_str());
    env.set("GIT_WORK_TREE", other.path().c_str());
    auto r = run_git(RepoHandle::folder(target.path()), {"log", "-1", "--format=%s"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "target commit\n");
}

// A subcommand Git finds no program of falls back to the repository's alias of that name, which
// may start anything: a run of ours never takes it, whatever the subcommand, a built-in one still
// runs as it is, and Git run directly takes the alias.
TEST(CheckedRun, NoAliasOfTheRepositoryStandsInForASubcommand) {
    TempRepo repo;
    repo.commit_file("a.txt", "a", "first");
    // Lies inside .git, so the file would not turn up as untracked in the status output if an
    // alias did create it.
    const auto marker = repo.path() / ".git" / "alias-ran";
    // The leading "!" makes Git run the alias in a shell, and the function appends the arguments
    // it was given to the marker file. Any use of the alias therefore leaves a trace.
    const std::string run_alias = "!f() { echo \"$*\" >> '" + marker.string() + "'; }; f";
    for (const char* name : {"no-such-tool", "NoSuch2", "status"}) repo.git({"config", std::string("alias.") + name, run_alias});

    // The second name is written in lower case while the alias was configured as "NoSuch2": names
    // in Git's configuration ignore case, so the two still match.
    for (const auto& args : {GitArgs{"no-such-tool", "x"}, GitArgs{"-c", "a.b=c", "nosuch2"}}) {
        auto r = run_git(RepoHandle::folder(repo.path()), GitCall(args));
        ASSERT_FALSE(r) << args.argv()[0];
        // The text shows that Git did go through an alias for this name; the marker checked
        // further down shows that it was not the repository's.
        EXPECT_NE(r.error().git_stderr.value_or("").find("expansion of alias"), std::string::npos)
            << r.error().git_stderr.value_or("");
    }
    auto status = run_git(RepoHandle::folder(repo.path()), {"status", "--porcelain"});
    ASSERT_TRUE(status);
    EXPECT_FALSE(std::filesystem::exists(marker)) << test::read_bytes(marker);

    // The counter-check: run directly, Git takes the alias and writes "x". Without it, a broken
    // alias would make the missing marker above meaningless.
    repo.git({"no-such-tool", "x"});
    EXPECT_EQ(test::read_bytes(marker), "x\n");
}

TEST(PathspecFromStdin, ListBeyondArgMaxReachesGit) {
    TempRepo repo;
    std::vector<std::string> existing;
    for (int i = 0; i < 4; ++i) {
        // 250 letters and one digit make 251 bytes, just under the 255 that common file systems
        // allow for one name.
        existing.push_back(std::string(250, 'n') + std::to_string(i));
        repo.write(existing.back(), "x");
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 12000; ++i) paths.push_back(existing[static_cast<std::size_t>(i % 4)]);  // ~3 MB
    auto guarded = validate_repo_paths(repo.path(), paths);
    ASSERT_TRUE(guarded) << guarded.error().message;
    GitArgs args{"add"};
    args.paths(*guarded);
    EXPECT_EQ(args.argv(),
              (std::vector<std::string>{"add", "--pathspec-from-file=-", "--pathspec-file-nul", "--"}));
    ASSERT_TRUE(args.pathspec_input());
    // Each path takes 251 bytes and a closing NUL, so 12,000 of them are 3,024,000 bytes, more
    // than the usual 2 MiB for arguments on Linux. Repeated paths are passed on as they are, not
    // merged.
    EXPECT_EQ(args.pathspec_input()->size(), 12000u * 252u);
    auto r = run_git(RepoHandle::folder(repo.path()), std::move(args));
    ASSERT_TRUE(r) << r.error().message;
    // Git lists the staged files sorted by name. The four names differ in their last digit alone,
    // so the order in which they were created is already the sorted one.
    EXPECT_EQ(test::run(repo.path(), {"git", "diff", "--cached", "--name-only", "-z"}).out,
              nul_separated(existing));
    // Where Git reads no pathspec file, the paths follow "--" on the command line.
    GitArgs log{"log"};
    log.path(guarded->front());
    EXPECT_EQ(log.argv(), (std::vector<std::string>{"log", "--", existing[0]}));
    EXPECT_FALSE(log.pathspec_input());
}

// A path is taken as that path whatever the subcommand: where the run gets no literal pathspecs
// each one carries the literal magic (on the command line or in the pathspec file); a plain path,
// which the magic would become part of, gets the run literal pathspecs; a Git started as a program
// of its own gets them from its option.
TEST(PathspecFromStdin, EveryPathIsLiteralWhateverTheSubcommand) {
    TempRepo repo;
    // Read as a pattern, "x[12]" matches "x1" or "x2" but not the file of that very name, so a
    // lost literal marking would miss the file.
    repo.write("x[12]", "x");
    auto p = validate_repo_path(repo.path(), "x[12]");
    ASSERT_TRUE(p);
    using V = std::vector<std::string>;
    // In each row a path is made literal in one way, by the ":(literal)" prefix or by literal set
    // to true. With both at once Git would look for a file whose name begins with ":(literal)".
    const struct {
        GitArgs args;
        V argv;
        // The strings in this column are built with an explicit length, since they end in a NUL
        // that belongs to the input: the prefix has 10 bytes, the name 5 and the NUL makes 16.
        // Without the length the NUL would be lost.
        std::optional<std::string> input;
        bool literal;
    } cases[] = {
        {GitArgs{"submodule", "deinit", "-f"}.path(*p), V{"submodule", "deinit", "-f", "--", ":(literal)x[12]"},
         std::nullopt, false},
        {GitArgs{"stash", "push"}.paths({*p}), V{"stash", "push", "--", ":(literal)x[12]"}, std::nullopt, false},
        {GitArgs{"commit"}.paths({*p}), V{"commit", "--pathspec-from-file=-", "--pathspec-file-nul", "--"},
         std::string(":(literal)x[12]\0", 16), false},
        {GitArgs{"rm", "-f"}.path(*p), V{"rm", "-f", "--pathspec-from-file=-", "--pathspec-file-nul", "--"},
         std::string("x[12]\0", 6), true},
        {GitArgs{"log"}.path(*p), V{"log", "--", "x[12]"}, std::nullopt, true},
        {GitArgs{"submodule", "add", "--", "../u"}.plain_path(*p), V{"submodule", "add", "--", "../u", "x[12]"},
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.args.argv(), c.argv);
        EXPECT_EQ(c.args.pathspec_input(), c.input);
        EXPECT_EQ(c.args.literal_pathspecs(), c.literal);
    }
    GitArgs tool{"mergetool", "--no-prompt"};
    // program_argv() is for a Git started without the runner, which then sets no variable for it,
    // so the option stands in front of the subcommand. The stash call below already carries the
    // prefix and gets no option.
    EXPECT_EQ(tool.path(*p).program_argv(), (V{"--literal-pathspecs", "mergetool", "--no-prompt", "--", "x[12]"}));
    GitArgs stash{"stash", "push"};
    EXPECT_EQ(stash.path(*p).program_argv(), (V{"stash", "push", "--", ":(literal)x[12]"}));
}

TEST(CheckedRun, ArgumentWithNulIsRefusedNotCut) {
    TempRepo repo;
    repo.write("a.txt", "a");
    // Something is staged, so the commit would go through if Git were started, and the check at
    // the end can tell a refusal from a commit with nothing in it.
    repo.git({"add", "a.txt"});
    // The length of 12 keeps the NUL and what follows it in the string. Program arguments end at
    // the first NUL, so Git would otherwise have committed with the message "kept".
    auto r = test::runner_git(repo.path(), {"commit", "-q", "-m", std::string("kept\0dropped", 12)}, "rid");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "argument must not contain NUL");
    // In a repository without commits HEAD does not resolve, and rev-parse with --verify -q then
    // exits quietly with 1.
    EXPECT_EQ(repo.git_result({"rev-parse", "--verify", "-q", "HEAD"}).exit_code, 1)
        << "nothing was committed";
}

}  // namespace
}  // namespace lb
