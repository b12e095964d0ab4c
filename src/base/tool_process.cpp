#include "src/base/tool_process.h"

#include "src/base/session_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace lb {

namespace {

constexpr std::size_t kStderrKept = std::size_t{1} << 20;

void ignore_sigpipe_for_tools() {
    // Our end of a tool's pipe may outlive the tool; a write there must fail, not kill us.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads what the pipe holds now; false at its end (or a failure), when it should be closed.
bool drain_pipe(int fd, std::string* keep) {
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            if (keep && keep->size() < kStderrKept)
                keep->append(buf, std::min(static_cast<std::size_t>(n), kStderrKept - keep->size()));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
}

// The end of `pid` if it has come: its exit code; -errno when the wait failed.
std::optional<int> reap_if_ended(int pid, int& wait_errno) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) return exit_code_of(status);
    if (r < 0) wait_errno = errno;
    return std::nullopt;
}

struct ToolEnd {
    std::optional<int> code;  // none: the deadline came first (or the wait failed)
    int wait_errno = 0;
};

// Watches the process and its standard-error pipe until it ends or the deadline passes.
ToolEnd watch_tool(int pid, int pidfd, int& err_fd, std::string* keep,
              std::optional<ToolProcess::Clock::time_point> deadline) {
    ToolEnd o;
    for (;;) {
        if (auto code = reap_if_ended(pid, o.wait_errno)) {
            // What the program wrote just before it ended is still in the pipe.
            if (err_fd >= 0) drain_pipe(err_fd, keep);
            o.code = code;
            return o;
        }
        if (o.wait_errno != 0) return o;
        int timeout = pidfd >= 0 ? -1 : 50;
        if (deadline) {
            const auto now = ToolProcess::Clock::now();
            if (now >= *deadline) return o;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            const int l = static_cast<int>(std::min<long long>(left, 60'000));
            timeout = timeout < 0 ? l : std::min(timeout, l);
        }
        pollfd fds[2];
        nfds_t n = 0;
        int i_err = -1;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        if (err_fd >= 0) i_err = static_cast<int>(n), fds[n++] = {err_fd, POLLIN, 0};
        if (::poll(fds, n, timeout) < 0 && errno != EINTR) {
            o.wait_errno = errno;
            return o;
        }
        if (i_err >= 0 && (fds[i_err].revents & (POLLIN | POLLHUP | POLLERR)) && !drain_pipe(err_fd, keep)) {
            ::close(err_fd);
            err_fd = -1;
        }
    }
}

std::vector<std::string> tool_environment(const std::vector<std::string>& drop) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos &&
            std::find(drop.begin(), drop.end(), entry.substr(0, eq)) != drop.end())
            continue;
        env.emplace_back(entry);
    }
    return env;
}

}  // namespace

TextResult<ToolProcess> ToolProcess::start(const ToolSpawn& spawn) {
    ignore_sigpipe_for_tools();
    // The kernel would cut a text at its NUL and start or hand the tool something else.
    if (spawn.program.find('\0') != std::string::npos) return ErrorText{os_error_text(EINVAL)};
    for (const auto& a : spawn.args) {
        if (a.find('\0') != std::string::npos) return ErrorText{os_error_text(EINVAL)};
    }
    int err_pipe[2] = {-1, -1};
    if (spawn.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return ErrorText{os_error_text(errno)};

    auto env = tool_environment(spawn.drop_env);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.reserve(spawn.args.size() + 2);
    argv.push_back(const_cast<char*>(spawn.program.c_str()));
    for (const auto& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (spawn.stdout_to == ToolSpawn::Output::Null) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, 2, 1);
    }
    if (spawn.capture_stderr) posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    // The program is looked up after this, so a name with "/" is relative to the tool's folder.
    if (!spawn.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spawn.cwd.c_str());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    init_session_spawn_attributes(attr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, spawn.program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    if (rc != 0) {
        if (err_pipe[0] >= 0) ::close(err_pipe[0]);
        return ErrorText{os_error_text(rc)};
    }
    if (err_pipe[0] >= 0) ::fcntl(err_pipe[0], F_SETFL, ::fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    ToolProcess p(pid, pidfd >= 0 ? static_cast<int>(pidfd) : -1, err_pipe[0]);
    if (p.pidfd_ >= 0) ::fcntl(p.pidfd_, F_SETFD, FD_CLOEXEC);
    p.reaped_ = false;
    return p;
}

ToolProcess::ToolProcess(ToolProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      err_(std::move(o.err_)) {}

ToolProcess::~ToolProcess() {
    if (!reaped_) {
        std::move(*this).detach();
    } else {
        close_fds();
    }
}

void ToolProcess::close_fds() {
    if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
    if (err_fd_ >= 0) ::close(std::exchange(err_fd_, -1));
}

TextResult<std::optional<int>> ToolProcess::wait_until(std::optional<Clock::time_point> deadline) {
    if (reaped_) return ErrorText{os_error_text(ECHILD)};
    const ToolEnd o = watch_tool(pid_, pidfd_, err_fd_, &err_, deadline);
    if (o.code) {
        reaped_ = true;
        close_fds();
        return std::optional<int>(*o.code);
    }
    if (o.wait_errno != 0) return ErrorText{os_error_text(o.wait_errno)};
    return std::optional<int>();
}

void ToolProcess::detach() && {
    if (reaped_) return close_fds();
    const int pid = std::exchange(pid_, -1);
    const int pidfd = std::exchange(pidfd_, -1);
    int err_fd = std::exchange(err_fd_, -1);
    reaped_ = true;
    auto reap = [pid, pidfd, err_fd]() mutable {
        // Waits as long as the tool runs, reading (and dropping) what it writes; a failed wait
        // falls back to a blocking one, so the tool never stays a zombie.
        const ToolEnd o = watch_tool(pid, pidfd, err_fd, nullptr, std::nullopt);
        if (!o.code) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (err_fd >= 0) ::close(err_fd);
        if (pidfd >= 0) ::close(pidfd);
    };
    try {
        std::thread(std::move(reap)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: wait here rather than leave a zombie behind.
        reap();
    }
}

}  // namespace lb
