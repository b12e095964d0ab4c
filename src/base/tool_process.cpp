#include "src/base/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace lb {

namespace {

constexpr std::size_t kStderrKept = std::size_t{1} << 20;

void ignore_sigpipe_for_tools() {
    // Our end of a tool's pipe may outlive the tool; a write there must fail, not kill us.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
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

struct ToolEnd {
    std::optional<int> code;  // none: the deadline came first (or the wait failed)
    int wait_errno = 0;
};

// Watches the process and its standard-error pipe until it ends or the deadline passes.
ToolEnd watch_tool(ChildProcess& child, int& err_fd, std::string* keep,
                   std::optional<ToolProcess::Clock::time_point> deadline) {
    ToolEnd o;
    for (;;) {
        if (auto end = child.try_reap()) {
            if (end->how == ChildExit::How::Unknown) {
                o.wait_errno = end->number;
                return o;
            }
            // What the program wrote just before it ended is still in the pipe.
            if (err_fd >= 0) drain_pipe(err_fd, keep);
            o.code = end->shell_code();
            return o;
        }
        const int pidfd = child.pidfd();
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

}  // namespace

TextResult<ToolProcess> ToolProcess::start(const ToolSpawn& spawn) {
    ignore_sigpipe_for_tools();
    int err_pipe[2] = {-1, -1};
    if (spawn.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return ErrorText{os_error_text(errno)};

    ProcessStart start;
    start.program = spawn.program;
    start.search_path = true;
    start.args = spawn.args;
    if (!spawn.drop_env.empty() || !spawn.set_env.empty())
        start.env = environment_with(spawn.set_env,
                                     std::vector<std::string_view>(spawn.drop_env.begin(), spawn.drop_env.end()));
    start.cwd = spawn.cwd;
    // Our own standard error, taken before the pipe (if any) replaces the tool's.
    start.stdout_fd = spawn.stdout_to == ToolSpawn::Output::Null ? ProcessStart::kNull : 2;
    start.stderr_fd = spawn.capture_stderr ? err_pipe[1] : ProcessStart::kKeep;
    auto child = start_process(start);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    if (!child) {
        if (err_pipe[0] >= 0) ::close(err_pipe[0]);
        return ErrorText{os_error_text(child.error().sys_errno)};
    }
    if (err_pipe[0] >= 0) ::fcntl(err_pipe[0], F_SETFL, ::fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    return ToolProcess(std::move(*child), err_pipe[0]);
}

ToolProcess::ToolProcess(ToolProcess&& o) noexcept
    : child_(std::move(o.child_)), err_fd_(std::exchange(o.err_fd_, -1)), err_(std::move(o.err_)) {
    o.child_.reset();
}

ToolProcess::~ToolProcess() {
    if (child_ && !child_->reaped()) {
        std::move(*this).detach();
    } else {
        close_fds();
    }
}

void ToolProcess::close_fds() {
    if (err_fd_ >= 0) ::close(std::exchange(err_fd_, -1));
}

TextResult<std::optional<int>> ToolProcess::wait_until(std::optional<Clock::time_point> deadline) {
    if (!child_ || child_->reaped()) return ErrorText{os_error_text(ECHILD)};
    const ToolEnd o = watch_tool(*child_, err_fd_, &err_, deadline);
    if (o.code) {
        close_fds();
        return std::optional<int>(*o.code);
    }
    if (o.wait_errno != 0) return ErrorText{os_error_text(o.wait_errno)};
    return std::optional<int>();
}

void ToolProcess::detach() && {
    if (!child_ || child_->reaped()) return close_fds();
    // Shared, so that a thread that can't be started leaves the child here to be waited for.
    auto child = std::make_shared<ChildProcess>(std::move(*child_));
    child_.reset();
    auto reap = [child, err_fd = std::exchange(err_fd_, -1)]() mutable {
        // Waits as long as the tool runs, reading (and dropping) what it writes.
        watch_tool(*child, err_fd, nullptr, std::nullopt);
        if (err_fd >= 0) ::close(err_fd);
    };
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        // No thread to be had: wait here rather than leave a zombie behind.
        reap();
    }
}

}  // namespace lb
