/*
 * Finds a program on the PATH and runs one to its end, holding its standard output and error in
 * memory under a time limit and a size cap. A single poll loop watches both pipes and the child's
 * exit, so neither output can fill up and stall the program while the other is read. Fd and Child
 * close, kill and reap in their destructors, so each return after the spawn cleans up the same
 * way. A program that exits by itself counts as a success whatever its code, which goes into the
 * result for the caller to judge.
 */
#include "src/git/settings/program_run.h"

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
#include <utility>

#include "records/error.h"
#include "src/git/process/text.h"

extern char** environ;

namespace lb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the outputs may stay open once the program has exited: only something it started can
// hold them then.
constexpr std::chrono::milliseconds kExitGrace{200};

ErrorText os_failure(int err) {
    return ErrorText{os_error_text(err)};
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Both ends are close-on-exec, so a program another thread starts meanwhile can't inherit a write
// end and hold the pipe open. Only the read end is non-blocking: drain needs that, while the child
// gets ordinary blocking outputs.
bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r = Fd(p[0]);
    w = Fd(p[1]);
    ::fcntl(r.get(), F_SETFL, ::fcntl(r.get(), F_GETFL) | O_NONBLOCK);
    return true;
}

// The child, leader of its own process group. Until it is reaped its id (and so the group's)
// cannot be reused, so the group is killed only before reaping.
class Child {
  public:
    // The pidfd lets poll wake at the exit. When none can be opened it stays -1, and run_program
    // asks at least every 20 ms instead.
    explicit Child(pid_t pid) : pid_(pid) {
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) pidfd_ = Fd(static_cast<int>(fd));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The kill comes first because reap waits without limit. After an earlier reap both steps do
    // nothing.
    ~Child() {
        kill_group();
        reap();
    }
    int pidfd() const { return pidfd_.get(); }
    bool exited() const { return exited_; }

    void poll_exit() {
        // WNOWAIT leaves an exited child unreaped, so its id stays reserved and kill_group may
        // still follow. For a running child WNOHANG also returns success, with si_pid at 0; hence
        // the zeroed info and the comparison.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            exited_ = true;
    }
    void kill_group() {
        if (!reaped_) ::kill(-pid_, SIGKILL);
    }
    // The code stays empty when a signal ended the child. Later calls return the stored code
    // without waiting again.
    std::optional<int> reap() {
        if (!reaped_) {
            int status = 0;
            pid_t r;
            do {
                r = ::waitpid(pid_, &status, 0);
            } while (r < 0 && errno == EINTR);
            reaped_ = true;
            if (r == pid_ && WIFEXITED(status)) code_ = WEXITSTATUS(status);
        }
        return code_;
    }

  private:
    pid_t pid_;
    Fd pidfd_;
    bool exited_ = false;
    bool reaped_ = false;
    std::optional<int> code_;
};

enum class Read { More, Done, OverCap, Failed };

// Reads what the pipe holds now.
Read drain(Fd& fd, std::string& into, std::size_t cap, int& err) {
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            // The cap may be met exactly: with 100 bytes allowed and 90 held, 10 more fit, but a
            // read of 20 gives OverCap and is not kept.
            if (into.size() + static_cast<std::size_t>(n) > cap) return Read::OverCap;
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            // Closing makes the Fd false, which takes it out of later polls and tells the loop
            // that this output is done.
            fd.reset();
            return Read::Done;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Read::More;
        err = errno;
        return Read::Failed;
    }
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto dir : split_fields(path, ':')) {
        // An empty or relative entry would depend on the current folder, so only absolute ones are
        // searched.
        if (dir.empty() || dir.front() != '/') continue;
        fs::path candidate = fs::path(dir) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

TextResult<ProgramOutput> run_program(const ProgramCall& call) {
    if (!call.program.is_absolute()) return os_failure(ENOENT);
    for (const auto& a : call.args) {
        if (a.find('\0') != std::string::npos) return ErrorText{"argument must not contain NUL"};
    }
    Fd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return os_failure(errno);

    const std::string prog = call.program.string();
    std::vector<char*> argv;
    argv.reserve(call.args.size() + 2);
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : call.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
    // This must come last, since it closes the pipe ends that the two dup2 steps copy from.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: its own process group, killed as a whole, and no controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t def;
    sigemptyset(&def);
    // Ignored signals and the signal mask survive an exec, so without these resets the child would
    // start with this process's own.
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return os_failure(rc);
    // While this process held the write ends, its reads would never see the end of an output.
    out_w.reset();
    err_w.reset();

    Child child(pid);
    ProgramOutput result;
    const auto deadline = Clock::now() + call.time_limit;
    auto grace_end = Clock::time_point::max();
    for (;;) {
        if (child.pidfd() < 0 && !child.exited()) child.poll_exit();
        if (child.exited()) {
            if (!out_r && !err_r) break;
            // Set once, so that later passes don't push the end of the grace further out.
            if (grace_end == Clock::time_point::max()) grace_end = Clock::now() + kExitGrace;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            child.kill_group();
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(call.time_limit).count();
            return ErrorText{"timed out after " + std::to_string(secs) + "s"};
        }
        if (now >= grace_end) {
            // Keep what is already written, and stop waiting for the rest.
            child.kill_group();
            break;
        }
        const auto until = std::min(deadline, grace_end);
        // Rounded up, so a rest of 0.4 ms waits 1 ms instead of spinning at 0. The ceiling keeps
        // the value within an int; a longer wait just takes another pass.
        int timeout_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 0, 60'000));
        if (child.pidfd() < 0 && !child.exited()) timeout_ms = std::min(timeout_ms, 20);

        pollfd fds[3];
        nfds_t n = 0;
        if (out_r) fds[n++] = {out_r.get(), POLLIN, 0};
        if (err_r) fds[n++] = {err_r.get(), POLLIN, 0};
        if (child.pidfd() >= 0 && !child.exited()) fds[n++] = {child.pidfd(), POLLIN, 0};
        if (::poll(fds, n, timeout_ms) < 0 && errno != EINTR) {
            const int e = errno;
            child.kill_group();
            return os_failure(e);
        }
        for (auto [fd, into] : {std::pair{&out_r, &result.out}, std::pair{&err_r, &result.err}}) {
            if (!*fd) continue;
            int e = 0;
            const Read r = drain(*fd, *into, call.max_output, e);
            if (r == Read::OverCap) {
                child.kill_group();
                return ErrorText{"output exceeded " + std::to_string(call.max_output) + " bytes"};
            }
            if (r == Read::Failed) {
                child.kill_group();
                return os_failure(e);
            }
        }
        if (child.pidfd() >= 0 && !child.exited()) child.poll_exit();
    }
    // A program whose outputs were cut off at the end of the grace had already exited by then, so
    // its own code is still reported.
    result.exit_code = child.reap();
    return result;
}

}  // namespace lb
