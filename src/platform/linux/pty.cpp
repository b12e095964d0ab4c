#include "src/platform/linux/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace lb {

namespace {

// Called through syscall(): this C library's declarations of them lack C linkage for C++.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int send_pidfd_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The environment for the child: ours with `extra` added or replaced.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        const auto eq = kv.find('=');
        const std::string_view key = kv.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : extra) replaced = replaced || key == k;
        if (!replaced) out.emplace_back(kv);
    }
    for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

// Whether process `pid` belongs to session `sid`, read from /proc/<pid>/stat.
bool in_session(const char* pid_text, pid_t sid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char buf[512];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp session ...": comm may hold anything, so start after its last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return false;
    int ppid = 0, pgrp = 0, session = 0;
    char state = 0;
    if (std::sscanf(p + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return false;
    return session == sid;
}

}  // namespace

TextResult<std::unique_ptr<PtyProcess>> PtyProcess::start(const PtyLaunch& launch, std::uint16_t rows,
                                                          std::uint16_t cols) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0) return os_error(errno);
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return os_error(errno);
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return os_error(errno);
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return os_error(errno);

    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> args;
    args.push_back(launch.program);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(launch.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = launch.cwd.string();

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return os_error(errno);
    Fd err_read(pipefd[0]), err_write(pipefd[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return os_error(errno);
    if (pid == 0) {
        const int ew = err_write.get();
        auto fail = [ew](int e) {
            (void)!::write(ew, &e, sizeof e);
            ::_exit(127);
        };
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
        if (::setsid() < 0) fail(errno);
        const int slave = ::open(name, O_RDWR);  // the session leader's first terminal: controlling
        if (slave < 0) fail(errno);
        if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
        if (::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) fail(errno);
        // No descriptor of ours reaches the shell (the error pipe closes on exec by itself).
        if (ew > 3) ::close_range(3, static_cast<unsigned>(ew) - 1, 0);
        ::close_range(static_cast<unsigned>(ew) + 1, ~0U, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail(errno);
        ::execvpe(argv[0], argv.data(), envp.data());
        fail(errno);
    }
    err_write.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return os_error(child_errno);
    }
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        const int e = errno;
        ::kill(-pid, SIGKILL);
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return os_error(e);
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    const int flags = ::fcntl(master.get(), F_GETFL);
    ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
    return std::unique_ptr<PtyProcess>(new PtyProcess(master.release(), pid, pidfd));
}

PtyProcess::~PtyProcess() {
    // A shell still running when its owner lets go ends with its session; it is reaped so that
    // no zombie stays behind.
    if (!try_reap()) {
        (void)signal_session(SIGKILL);
        int st;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pidfd_);
    ::close(master_);
}

TextResult<void> PtyProcess::resize(std::uint16_t rows, std::uint16_t cols) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return os_error(errno);
    return {};
}

TextResult<void> PtyProcess::signal_session(int sig) {
    std::lock_guard lock(mutex_);
    if (reaped_) return {};
    int err = 0;
    if (send_pidfd_signal(pidfd_, sig) != 0 && errno != ESRCH) err = errno;
    ::kill(-pid_, sig);  // the shell's group; ESRCH once only the shell is left
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            if (p != pid_ && in_session(e->d_name, pid_)) ::kill(p, sig);
        }
        ::closedir(d);
    }
    if (err) return os_error(err);
    return {};
}

std::optional<PtyProcess::Exit> PtyProcess::try_reap() {
    std::lock_guard lock(mutex_);
    if (reaped_) return Exit{};
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        reaped_ = true;  // nothing left to wait for
        return Exit{};
    }
    if (info.si_pid == 0) return std::nullopt;
    reaped_ = true;
    if (info.si_code == CLD_EXITED) return Exit{static_cast<std::uint32_t>(info.si_status)};
    return Exit{128u + static_cast<std::uint32_t>(info.si_status)};
}

}  // namespace lb
