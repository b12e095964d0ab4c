// Every child starts through posix_spawn: the C library prepares the child without running any of
// our code between its creation and the exec (nothing there may allocate or take a lock another
// thread holds), and reports an exec that failed as the start's own error.
#include "src/base/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace lb {

namespace {

constexpr const char* kShell = "/bin/sh";

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// A session of its own (so its own process group, and no controlling terminal but one it opens),
// every signal at its default handling and none blocked. The C library's own internal signals
// stay out of the full set.
void init_attributes(posix_spawnattr_t& attr, bool own_session) {
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t def;
    sigfillset(&def);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
}

// The child's `target` descriptor from ours: /dev/null, as it is, or a descriptor of ours.
void add_stdio(posix_spawn_file_actions_t& fa, int ours, int target) {
    if (ours == ProcessStart::kKeep) return;
    if (ours == ProcessStart::kNull) {
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
        // The same number is handed over too: the action then clears its close-on-exec.
        posix_spawn_file_actions_adddup2(&fa, ours, target);
    }
}

// The file a search for `name` on this process's PATH executes, as posix_spawnp searches: the first
// entry holding an executable regular file (an entry that is relative, or empty for the folder
// itself, is taken in the child's folder `cwd`). Nothing when no entry holds one.
std::optional<std::string> find_on_path(const std::string& name, const std::filesystem::path& cwd) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/bin:/usr/bin";
    for (;;) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        std::string file = dir.empty() ? name : dir + "/" + name;
        const std::filesystem::path seen =
            file.front() == '/' || cwd.empty() ? std::filesystem::path(file) : cwd / file;
        struct stat st {};
        if (::stat(seen.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(seen.c_str(), X_OK) == 0)
            return file;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

ChildExit exit_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return ChildExit{ChildExit::How::Exited, info.si_status};
    return ChildExit{ChildExit::How::Signalled, info.si_status};
}

}  // namespace

Expected<ChildProcess, StartError> start_process(const ProcessStart& start) {
    if (!start.terminal.empty() && !start.own_session) return StartError{EINVAL};
    if (has_nul(start.program) || (start.arg0 && has_nul(*start.arg0)) || has_nul(start.terminal) ||
        has_nul(start.cwd.native()))
        return StartError{EINVAL};
    for (const auto& a : start.args)
        if (has_nul(a)) return StartError{EINVAL};
    if (start.env) {
        for (const auto& e : *start.env)
            if (has_nul(e)) return StartError{EINVAL};
    }

    // Everything the child gets is made here, before it exists.
    std::vector<char*> argv;
    argv.reserve(start.args.size() + 2);
    argv.push_back(const_cast<char*>(start.arg0 ? start.arg0->c_str() : start.program.c_str()));
    for (const auto& a : start.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (start.env) {
        envp.reserve(start.env->size() + 1);
        for (const auto& e : *start.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!start.terminal.empty()) {
        // Opened after the new session is made, by its leader and without O_NOCTTY: the terminal
        // becomes the session's controlling terminal.
        posix_spawn_file_actions_addopen(&fa, 0, start.terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        posix_spawn_file_actions_adddup2(&fa, 0, 2);
    } else {
        add_stdio(fa, start.stdin_fd, 0);
        add_stdio(fa, start.stdout_fd, 1);
        add_stdio(fa, start.stderr_fd, 2);
    }
    // Before the program is looked up, so that a name with "/" is relative to the new folder.
    if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, start.cwd.c_str());
    // Whatever else is open here stays out of the child. The C library closes the range with
    // close_range, or one by one from /proc/self/fd where the kernel lacks it.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    init_attributes(attr, start.own_session);

    pid_t pid = -1;
    char* const* env = start.env ? envp.data() : environ;
    int rc = start.search_path ? ::posix_spawnp(&pid, start.program.c_str(), &fa, &attr, argv.data(), env)
                               : ::posix_spawn(&pid, start.program.c_str(), &fa, &attr, argv.data(), env);
    std::optional<std::string> script;
    if (rc == ENOEXEC && start.run_script_with_sh) {
        script = start.search_path && start.program.find('/') == std::string::npos
                     ? find_on_path(start.program, start.cwd)
                     : std::optional<std::string>(start.program);
    }
    if (script) {
        // Started again the same way, the file now /bin/sh's script: "/bin/sh", the file, then the
        // arguments (argv[0] as asked goes, as with execvp).
        std::vector<char*> sh_argv;
        sh_argv.reserve(start.args.size() + 3);
        sh_argv.push_back(const_cast<char*>(kShell));
        sh_argv.push_back(script->data());
        for (const auto& a : start.args) sh_argv.push_back(const_cast<char*>(a.c_str()));
        sh_argv.push_back(nullptr);
        rc = ::posix_spawn(&pid, kShell, &fa, &attr, sh_argv.data(), env);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return StartError{rc};
    // Not reaped yet, so the id is still the child's. The pidfd closes on exec by itself.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    ChildProcess child(pid, pidfd >= 0 ? static_cast<int>(pidfd) : -1, start.own_session);
    if (pidfd < 0 && start.require_pidfd) return StartError{errno};  // killed and reaped as it goes
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      own_group_(o.own_group_),
      reaped_(std::exchange(o.reaped_, true)),
      exit_(o.exit_) {}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        signal_group(SIGKILL);
        reap();
    }
    close_pidfd();
}

void ChildProcess::close_pidfd() {
    if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
}

bool ChildProcess::poll_exit() {
    if (exit_) return true;
    if (reaped_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    if (info.si_pid != pid_) return false;
    exit_ = exit_of(info);
    return true;
}

std::optional<ChildExit> ChildProcess::try_reap() {
    if (reaped_) return exit_.value_or(ChildExit{ChildExit::How::Unknown, ECHILD});
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // Nothing left to wait for: whatever the end was, nobody can tell it any more.
        reaped_ = true;
        exit_ = ChildExit{ChildExit::How::Unknown, errno};
        return exit_;
    }
    if (info.si_pid == 0) return std::nullopt;
    reaped_ = true;
    exit_ = exit_of(info);
    return exit_;
}

ChildExit ChildProcess::reap() {
    if (reaped_) return exit_.value_or(ChildExit{ChildExit::How::Unknown, ECHILD});
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    exit_ = r < 0 ? ChildExit{ChildExit::How::Unknown, errno} : exit_of(info);
    return *exit_;
}

std::optional<ChildExit> ChildProcess::wait_until(Clock::time_point deadline) {
    for (;;) {
        if (auto end = try_reap()) return end;
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        } else {
            // No pidfd: look for the end now and then.
            ::usleep(static_cast<useconds_t>(std::min<long long>(left, 20)) * 1000);
        }
    }
}

void ChildProcess::signal_group(int sig) {
    if (reaped_) return;
    ::kill(own_group_ ? -pid_ : pid_, sig);
}

void ChildProcess::detach() && {
    const pid_t pid = std::exchange(pid_, -1);
    const bool running = !std::exchange(reaped_, true);
    close_pidfd();
    if (!running) return;
    try {
        std::thread([pid] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child runs on, and is reaped by the system once we have ended.
    }
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set,
                                          const std::vector<std::string_view>& drop) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = entry.substr(0, eq);
        if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
        if (std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; })) continue;
        env.emplace_back(entry);
    }
    for (const auto& [k, v] : set) env.push_back(k + "=" + v);
    return env;
}

}  // namespace lb
