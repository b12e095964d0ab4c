// The process starter with each caller's set of options: the child's descriptors, session,
// controlling terminal, folder, environment and argv[0], as the child itself reports them.
#include "src/base/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child's own view of itself, one "key value" a line.
constexpr const char* kReportScript =
    "r=\"$1\"\n"
    "ls /proc/$$/fd > \"$r.fds\"\n"
    ": > \"$r\"\n"
    "for n in 0 1 2; do echo \"fd$n $(readlink /proc/$$/fd/$n)\" >> \"$r\"; done\n"
    "read -r st < /proc/$$/stat\n"
    "echo \"stat ${st##*) }\" >> \"$r\"\n"
    "echo \"pid $$\" >> \"$r\"\n"
    "echo \"cwd $(pwd -P)\" >> \"$r\"\n"
    "echo \"probe ${LB_PROBE-unset}\" >> \"$r\"\n"
    "echo \"arg0 $(tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1)\" >> \"$r\"\n";

// Splits each line at its first space only, so a value may hold spaces itself, as the stat line's
// does: "fd0 pipe:[123]" becomes fd0 with "pipe:[123]". A line without a space becomes a key with
// an empty value, and a key written twice keeps the later value.
std::map<std::string, std::string> child_report(const fs::path& p) {
    std::map<std::string, std::string> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        const auto sp = line.find(' ');
        out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
}

// Uses the overload that fills an error code, so a link that is missing or cannot be read gives an
// empty string and no exception. The wait for the grandchild's end at the bottom relies on that.
std::string link_of(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

// "state ppid pgrp session tty_nr" of the report's stat line.
struct StatFields {
    long pgrp = 0, session = 0, tty = 0;
};
// The script has already cut the stat line after its last ") ", so a program name with spaces
// cannot shift the fields. "S 100 200 200 34816" gives pgrp 200, session 200 and tty 34816; a tty
// of 0 means no controlling terminal.
StatFields stat_fields(const std::string& line) {
    std::istringstream in(line);
    std::string state;
    long ppid = 0;
    StatFields f;
    in >> state >> ppid >> f.pgrp >> f.session >> f.tty;
    return f;
}

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int p[2];
        // Both ends close on exec, so the child holds a pipe only where the starter puts it on 0,
        // 1 or 2. If the call fails, both ends stay -1 and the destructor skips them.
        if (::pipe2(p, O_CLOEXEC) == 0) r = p[0], w = p[1];
    }
    ~Pipe() {
        for (int fd : {r, w})
            if (fd >= 0) ::close(fd);
    }
};

struct Terminal {
    int master = -1;
    std::string name;
    Terminal() {
        // O_NOCTTY keeps the test process from taking this terminal as its own controlling one.
        // The master stays open for the object's whole life, because closing it hangs up the side
        // the child uses. After any failed step the name stays empty, which the test asserts
        // against.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char buf[128];
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 && ::ptsname_r(master, buf, sizeof buf) == 0)
            name = buf;
    }
    ~Terminal() {
        if (master >= 0) ::close(master);
    }
};

// Descriptors a library opened without close-on-exec, at a low and a high number.
struct PlainDescriptors {
    std::vector<int> fds;
    PlainDescriptors() {
        for (int at : {3, 213}) {
            const int fd = ::open("/dev/null", O_RDONLY);
            // F_DUPFD takes the lowest free number at or above the one asked for and leaves
            // close-on-exec off. With 0 to 2 in use and 3 free, open returns 3, the copy becomes
            // 4, and 3 is closed again; hence the test checks a range for the low one and the
            // exact number for the high one.
            fds.push_back(::fcntl(fd, F_DUPFD, at));
            ::close(fd);
        }
    }
    ~PlainDescriptors() {
        for (int fd : fds) ::close(fd);
    }
};

TEST(ProcessStart, EachCallersOptionsReachTheChildAndNothingElseDoes) {
    test::TempDir dir;
    // Resolved to its real path because the child reports its folder with pwd -P, which follows
    // symbolic links; a temporary folder reached through a link would otherwise compare unequal.
    const auto folder = fs::canonical(dir.path());
    const auto report = folder / "report";
    // Opened before the pipes and the terminal, so that the first of them still gets a number
    // below 10, where the shell keeps none of its own.
    PlainDescriptors plain;
    ASSERT_LT(plain.fds[0], 10);
    ASSERT_EQ(plain.fds[1], 213);
    Pipe in, out, err;
    Terminal tty;
    ASSERT_FALSE(tty.name.empty());
    const std::string our_fd0 = link_of("/proc/self/fd/0"), our_fd2 = link_of("/proc/self/fd/2");

    struct Case {
        const char* caller;
        // Runs on a start that already holds /bin/sh and the report script, so each case states
        // only what its caller sets differently.
        std::function<void(ProcessStart&)> set;
        std::vector<std::string> stdio;  // what the child's 0, 1, 2 are ("pipe:" for a pipe)
        // "unset" is the script's own fallback for a missing variable, so the cases that expect it
        // also need LB_PROBE to be absent from the environment the tests run in.
        const char* probe;               // the variable the child sees
        bool own_session;
        bool terminal;
    };
    const std::vector<Case> cases = {
        {"git run",
         [&](ProcessStart& s) {
             s.env = environment_with({{"LB_PROBE", "git"}});
             s.cwd = folder;
             s.stdin_fd = in.r;
             s.stdout_fd = out.w;
             s.stderr_fd = err.w;
         },
         {"pipe:", "pipe:", "pipe:"}, "git", true, false},
        {"tool",
         [&](ProcessStart& s) {
             s.program = "sh";
             s.search_path = true;
             // The child's stdout is to be our stderr while its own stderr goes to a pipe.
             // Descriptor 2 is thus both a source and a target: were the pipe put on 2 first,
             // stdout would end up on the pipe as well.
             s.stdout_fd = 2;
             s.stderr_fd = err.w;
         },
         {"/dev/null", our_fd2, "pipe:"}, "unset", true, false},
        {"terminal",
         [&](ProcessStart& s) {
             s.program = "sh";
             s.search_path = true;
             // No descriptors are given here; the terminal's name alone must put all three
             // standard ones on it and make it the controlling terminal of the new session.
             s.terminal = tty.name;
             s.env = environment_with({{"LB_PROBE", "terminal"}});
         },
         {tty.name, tty.name, tty.name}, "terminal", true, true},
        {"browser opener",
         [&](ProcessStart& s) {
             s.program = "sh";
             s.search_path = true;
             s.own_session = false;
         },
         {"/dev/null", "/dev/null", "/dev/null"}, "unset", false, false},
        {"restart",
         [&](ProcessStart& s) {
             // Differs from the program on purpose, to show that the two are passed separately.
             // The script reads it from /proc cmdline, as $0 is taken by the word after the -c
             // script.
             s.arg0 = "larchbow-again";
             s.stdin_fd = s.stdout_fd = s.stderr_fd = ProcessStart::kKeep;
             s.own_session = false;
         },
         {our_fd0, link_of("/proc/self/fd/1"), our_fd2}, "unset", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        // A report left by the case before would otherwise pass for this child's if the child
        // wrote none.
        fs::remove(report);
        ProcessStart s;
        s.program = "/bin/sh";
        // After -c and the script, sh takes the next word, "probe", as $0 and the report's path as
        // $1.
        s.args = {"-c", kReportScript, "probe", report.string()};
        c.set(s);
        auto child = start_process(s);
        ASSERT_TRUE(child) << child.error().sys_errno;
        // A child that hangs gives no end after a minute, and the assertion below fails instead of
        // the whole run standing still.
        const auto end = child->wait_until(ChildProcess::Clock::now() + 60s);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->code(), 0);
        EXPECT_TRUE(child->reaped());

        auto seen = child_report(report);
        // 0 to 2, and what the shell opens for itself (10 and up), never a descriptor of ours.
        std::ifstream fds(report.string() + ".fds");
        for (int fd; fds >> fd;) {
            EXPECT_TRUE(fd <= 2 || fd >= 10) << fd;
            // The range check above cannot catch the high descriptor, since 213 is also 10 or
            // more; only this comparison does.
            for (int ours : plain.fds) EXPECT_NE(fd, ours);
        }
        for (int n = 0; n < 3; ++n) {
            const auto& got = seen["fd" + std::to_string(n)];
            // A pipe's link reads like "pipe:[4242]" with a number not known beforehand, so only
            // its first five characters are compared. Any other target must match in full.
            EXPECT_EQ(got.substr(0, c.stdio[n] == "pipe:" ? 5 : std::string::npos), c.stdio[n]) << n;
        }
        const auto st = stat_fields(seen["stat"]);
        const long pid = std::stol(seen["pid"]);
        if (c.own_session) {
            // The leader of a session has its own pid as session and group id, so equality with $$
            // proves that the child itself leads both.
            EXPECT_EQ(st.session, pid);
            EXPECT_EQ(st.pgrp, pid);
        } else {
            EXPECT_EQ(st.session, ::getsid(0));
            EXPECT_EQ(st.pgrp, ::getpgrp());
        }
        // The terminal it is given is its controlling terminal; no other one is (a session of its
        // own has none).
        if (c.terminal) {
            EXPECT_NE(st.tty, 0);
        } else if (c.own_session) {
            // A child that shares our session is not checked: it has whatever terminal the test
            // run has, or none.
            EXPECT_EQ(st.tty, 0);
        }
        EXPECT_EQ(seen["cwd"], s.cwd.empty() ? fs::current_path().string() : folder.string());
        EXPECT_EQ(seen["probe"], c.probe);
        // Without an arg0 of its own the child must see the program as the caller wrote it: a bare
        // "sh" stays "sh" and does not become the path found for it.
        EXPECT_EQ(seen["arg0"], s.arg0.value_or(s.program));
    }
}

TEST(ProcessStart, AChildThatCannotStartFailsAtTheStart) {
    test::TempDir dir;
    const auto script = dir.path() / "no-interpreter";
    // The temporary stream closes at the end of the statement, so the file is complete and no
    // longer open for writing when it is started.
    std::ofstream(script) << "#!/nonexistent/interpreter\n";
    // Executable, so that the start fails over the missing interpreter and not over permissions.
    fs::permissions(script, fs::perms::owner_all);
    struct Case {
        const char* what;
        std::function<void(ProcessStart&)> set;
        int sys_errno;
    };
    const Case cases[] = {
        {"missing program", [](ProcessStart& s) { s.program = "/nonexistent/program"; }, ENOENT},
        {"not on PATH",
         [](ProcessStart& s) {
             s.program = "larchbow-no-such-program";
             s.search_path = true;
         },
         ENOENT},
        {"missing interpreter", [&](ProcessStart& s) { s.program = script.string(); }, ENOENT},
        {"missing folder", [&](ProcessStart& s) { s.cwd = dir.path() / "gone"; }, ENOENT},
        {"missing terminal", [](ProcessStart& s) { s.terminal = "/dev/pts/nonexistent"; }, ENOENT},
        {"NUL in an argument", [](ProcessStart& s) { s.args = {std::string("a\0b", 3)}; }, EINVAL},
        {"NUL in the environment", [](ProcessStart& s) { s.env = {{std::string("A=\0b", 4)}}; }, EINVAL},
        {"a terminal in our session",
         [](ProcessStart& s) {
             // A path that exists, so the EINVAL can only come from asking for a terminal without
             // a session of its own.
             s.terminal = "/dev/null";
             s.own_session = false;
         },
         EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessStart s;
        // Starts and ends well by itself, so a failure comes from the one thing the case changes.
        s.program = "/bin/true";
        c.set(s);
        auto child = start_process(s);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().sys_errno, c.sys_errno);
    }
}

// A script without "#!" is no format the system runs: only a caller that starts what a user names
// as a shell has it run by /bin/sh (with the file as its first argument, as execvp does); for
// everyone else it stays a failed start.
TEST(ProcessStart, AScriptWithoutInterpreterLineRunsThroughShOnlyWhenAsked) {
    test::TempDir dir;
    const auto folder = fs::canonical(dir.path());
    const auto script = folder / "plain-script";
    // Writes $0 and then each argument on a line of its own into the file named by the first
    // argument, which shows exactly how sh was called.
    std::ofstream(script) << "printf '%s\\n' \"$0\" \"$@\" > \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // Found on the search path after a folder that has no such file.
    test::ScopedEnv path("PATH", (folder / "empty").string() + ":" + folder.string() + ":/usr/bin:/bin");
    const auto out = folder / "out";
    struct Case {
        const char* what;
        std::string program;
        bool search_path;
        fs::path cwd;
        std::string arg0;  // as the script sees it
    };
    const Case cases[] = {
        {"absolute path", script.string(), false, {}, script.string()},
        {"bare name on PATH", "plain-script", true, {}, script.string()},
        {"relative to the folder", "./plain-script", true, folder, "./plain-script"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same start is tried both ways: first it must fail with ENOEXEC, then run once the
        // option is on.
        for (const bool through_sh : {false, true}) {
            fs::remove(out);
            ProcessStart s;
            s.program = c.program;
            s.search_path = c.search_path;
            s.cwd = c.cwd;
            // The second argument holds a space to show that it arrives as one word.
            s.args = {out.string(), "two words"};
            s.run_script_with_sh = through_sh;
            auto child = start_process(s);
            if (!through_sh) {
                ASSERT_FALSE(child);
                EXPECT_EQ(child.error().sys_errno, ENOEXEC);
                continue;
            }
            ASSERT_TRUE(child) << child.error().sys_errno;
            const auto end = child->wait_until(ChildProcess::Clock::now() + 60s);
            ASSERT_TRUE(end);
            EXPECT_EQ(end->code(), 0);
            // For the bare name the first line is the full path found on PATH; for
            // "./plain-script" it stays relative, which works because the child is already in the
            // folder.
            EXPECT_EQ(test::read_bytes(out), c.arg0 + "\n" + out.string() + "\ntwo words\n");
        }
    }
    // A name that is nowhere on the path is still missing, not handed to /bin/sh.
    ProcessStart s;
    s.program = "larchbow-no-such-script";
    s.search_path = true;
    s.run_script_with_sh = true;
    auto child = start_process(s);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().sys_errno, ENOENT);
}

TEST(ProcessStart, EndsAreToldAndARunningChildIsKilledWithItsGroup) {
    const auto run = [](const char* script) {
        ProcessStart s;
        s.program = "/bin/sh";
        s.args = {"-c", script};
        auto child = start_process(s);
        EXPECT_TRUE(child);
        return std::move(*child);
    };
    auto seven = run("exit 7").reap();
    EXPECT_EQ(seven.how, ChildExit::How::Exited);
    EXPECT_EQ(seven.shell_code(), 7);
    auto killed = run("kill -TERM $$").reap();
    EXPECT_EQ(killed.how, ChildExit::How::Signalled);
    EXPECT_EQ(killed.code(), std::nullopt);
    // SIGTERM is 15, so this is 143, the number a shell would give; code() has no value for a
    // child ended by a signal.
    EXPECT_EQ(killed.shell_code(), 128 + SIGTERM);

    // A grandchild in the child's group ends with it when the child is let go of.
    test::TempDir dir;
    const auto mark = dir.path() / "grandchild";
    pid_t grandchild = 0;
    {
        // The shell notes the pid of its background sleep and then waits for it, so both keep
        // running. The temporary string behind c_str() lives until run has returned.
        auto child = run(("sleep 1000 & echo $! > '" + mark.string() + "'; wait").c_str());
        EXPECT_FALSE(child.wait_until(ChildProcess::Clock::now() + 50ms));
        // Tries for about ten seconds. The shell creates the file before echo fills it, so an
        // empty read is normal: it leaves the pid at 0 and the loop goes on.
        for (int i = 0; i < 1000 && grandchild == 0; ++i) {
            std::ifstream in(mark);
            if (!(in >> grandchild)) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(grandchild, 0);
        // Still running right before the scope closes, so what ends the grandchild is the
        // destruction of the child object.
        EXPECT_FALSE(child.poll_exit());
    }
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        // Signal 0 sends nothing and only asks whether the pid exists. A dead process that nobody
        // has reaped yet still exists in that sense, but its exe link can no longer be read, so
        // that counts as gone too.
        gone = ::kill(grandchild, 0) != 0 || link_of("/proc/" + std::to_string(grandchild) + "/exe").empty();
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace lb
