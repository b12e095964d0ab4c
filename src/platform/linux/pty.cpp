#include "src/platform/linux/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lb {

namespace {

// Called through syscall(): this C library's declaration of it lacks C linkage for C++.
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

    ProcessStart start;
    start.program = launch.program;
    start.search_path = true;
    start.args = launch.args;
    start.env = environment_with(launch.env);
    start.cwd = launch.cwd;
    // The shell leads a session of its own whose controlling terminal this one is.
    start.terminal = name;
    // The session is watched and signalled through it.
    start.require_pidfd = true;
    // A shell that is a script without "#!" runs as it does when a shell starts it.
    start.run_script_with_sh = true;
    auto child = start_process(start);
    if (!child) return os_error(child.error().sys_errno);
    const int flags = ::fcntl(master.get(), F_GETFL);
    ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
    return std::unique_ptr<PtyProcess>(new PtyProcess(master.release(), std::move(*child)));
}

PtyProcess::~PtyProcess() {
    // A shell still running when its owner lets go ends with its session; it is reaped so that
    // no zombie stays behind.
    if (!try_reap()) {
        (void)signal_session(SIGKILL);
        child_.reap();
    }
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
    if (child_.reaped()) return {};
    int err = 0;
    if (send_pidfd_signal(child_.pidfd(), sig) != 0 && errno != ESRCH) err = errno;
    child_.signal_group(sig);  // the shell's group; ESRCH once only the shell is left
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            if (p != child_.pid() && in_session(e->d_name, child_.pid())) ::kill(p, sig);
        }
        ::closedir(d);
    }
    if (err) return os_error(err);
    return {};
}

std::optional<PtyProcess::Exit> PtyProcess::try_reap() {
    std::lock_guard lock(mutex_);
    const auto end = child_.try_reap();
    if (!end) return std::nullopt;
    if (const auto code = end->shell_code()) return Exit{static_cast<std::uint32_t>(*code)};
    return Exit{};  // nothing left to wait for
}

}  // namespace lb
