// The child-process runner: one Git process per run, driven by one poll loop over its pipes.
#include "src/git/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "records/large_buffer.h"
#include "records/utf8.h"
#include "src/base/process_start.h"
#include "src/git/process/args.h"
#include "src/git/process/git_environment.h"
#include "src/git/process/queue.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNotFound = "git executable not found on PATH (bundled git comes later)";
// How long output pipes may stay open after Git itself has exited: only a stray grandchild can
// hold them then, and it must not keep the run waiting.
constexpr std::chrono::milliseconds kExitGrace{200};
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr int kPipeSize = 1024 * 1024;
constexpr std::size_t kReserveAllAfter = std::size_t{1} << 20;
constexpr std::size_t kMaxReservedAtOnce = std::size_t{256} << 20;
constexpr auto kNever = Clock::time_point::max();
// How long a run that is stopped (time-out, cancel) has to end by itself before it is killed.
constexpr std::chrono::milliseconds kStopGrace{1000};

void ignore_sigpipe_once() {
    // A child that exits before reading all of its input would otherwise kill the whole program
    // with SIGPIPE; the write fails with EPIPE instead.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

GitExecError exec_error(GitExecError::Kind kind, std::string msg, int err = 0) {
    GitExecError e;
    e.kind = kind;
    e.message = std::move(msg);
    e.sys_errno = err;
    return e;
}

GitExecError io_error(int err) {
    return exec_error(GitExecError::Kind::Io, os_error_text(err), err);
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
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

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r = Fd(p[0]);
    w = Fd(p[1]);
    return true;
}

struct EnvSetting {
    std::string name;
    std::optional<std::string> value;  // none: removed
};

void set_env(std::vector<EnvSetting>& s, std::string_view name, std::optional<std::string> value) {
    for (auto& e : s)
        if (e.name == name) {
            e.value = std::move(value);
            return;
        }
    s.push_back(EnvSetting{std::string(name), std::move(value)});
}

// A subcommand that Git does not build in is the program git-<name> of Git's own folder or of PATH
// or, where there is none, the repository's alias of that name, which may name any program. The
// run's own subcommand gets an empty alias after the repository's, which Git refuses to expand
// (Git never looks at an alias for a built-in subcommand). A name no alias can have gets none.
GitEnv alias_guard(std::string_view sub) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto name_char = [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '-'; };
    if (sub.empty() || !alpha(sub.front()) || !std::all_of(sub.begin(), sub.end(), name_char)) return {};
    return {{"alias." + std::string(sub), std::string()}};
}

std::vector<std::string> child_environment(const GitRunOptions& opts, const std::vector<std::string>& args) {
    std::vector<EnvSetting> settings;
    for (auto& [k, v] : app_git_env(opts.git, opts.git_source, std::getenv("PATH"))) set_env(settings, k, v);
    if (!opts.extension.empty()) set_env(settings, "PATH", git_first_path(opts.git, std::getenv("PATH")));
    set_env(settings, "GIT_TERMINAL_PROMPT", "0");
    set_env(settings, "GIT_EDITOR", "true");
    set_env(settings, "GIT_OPTIONAL_LOCKS", "0");
    set_env(settings, "LANGUAGE", "en");
    // Literal pathspecs by the subcommand (args.h); an inherited pathspec variable never reaches Git
    // (git_environment.h).
    if (literal_pathspecs_for(git_subcommand(args))) set_env(settings, "GIT_LITERAL_PATHSPECS", "1");
    // Configuration through the environment rather than "-c": it reaches every Git that this one
    // starts too, and the argument list stays exactly what the caller built.
    const GitEnv& fixed = fixed_presentation_config();
    const GitEnv& guard = fixed_guard_config();
    const GitEnv alias = opts.extension.empty() ? alias_guard(git_subcommand(args)) : GitEnv{};
    const std::size_t count = fixed.size() + guard.size() + alias.size() + opts.config.size();
    set_env(settings, "GIT_CONFIG_COUNT", std::to_string(count));
    std::size_t n = 0;
    for (const auto* list : {&fixed, &guard, &alias, &opts.config}) {
        for (const auto& [k, v] : *list) {
            set_env(settings, "GIT_CONFIG_KEY_" + std::to_string(n), k);
            set_env(settings, "GIT_CONFIG_VALUE_" + std::to_string(n), v);
            ++n;
        }
    }
    // No trace of the user's lands in the output read from Git.
    for (auto& [k, v] : git_trace_settings()) set_env(settings, k, std::move(v));
    for (auto& [k, v] : opts.env) set_env(settings, k, v);

    // Of this process's own variables named GIT_*, only those of the user's transport, tracing,
    // configuration files and identity: no other reaches Git unless set above.
    const std::vector<std::string> withheld = withheld_from_git();
    std::vector<std::string_view> drop(withheld.begin(), withheld.end());
    GitEnv set;
    for (auto& s : settings) {
        if (s.value) {
            set.emplace_back(std::move(s.name), std::move(*s.value));
        } else {
            drop.push_back(s.name);
        }
    }
    return environment_with(set, drop);
}

// A stream being collected (reads go straight into the string's own storage) or handed on piece
// by piece (then `data` holds only the piece being handed on).
struct Sink {
    Fd fd;
    std::string data;       // data.size() >= len; the bytes past `len` are zeroed room
    std::size_t len = 0;    // bytes of `data` in use
    std::size_t total = 0;  // bytes read in all, kept or handed on
    const std::function<void(std::string_view)>* stream = nullptr;
    bool open() const { return static_cast<bool>(fd); }
    std::string take() {
        data.resize(len);
        return std::move(data);
    }
};

enum class ReadStatus { Ok, Eof, Again, OverCap, Error };

ReadStatus read_some(Sink& s, std::size_t cap, int& err) {
    // Ask for at most one byte past the cap, so that passing it is seen without over-reading.
    const std::size_t room = cap - s.total;
    const std::size_t want = room >= kReadChunk ? kReadChunk : room + 1;
    if (s.stream) s.len = 0;  // the previous piece has been handed on
    if (s.data.size() < s.len + want) {
        // Each byte of room is zeroed once, when it first comes into use (not again on every read:
        // Git writes in small pieces). Room doubles up to the first megabyte; past it, room up to
        // the cap is reserved at once. That is address space only, pages come into use as bytes
        // arrive, and a large output is never copied again as it grows.
        if (s.data.capacity() < s.len + want) {
            std::size_t room_to = std::max(s.len + want, std::min(s.data.capacity() * 2, cap));
            if (s.len >= kReserveAllAfter) room_to = std::max(room_to, std::min(cap + 1, kMaxReservedAtOnce));
            reserve_large(s.data, room_to);
        }
        s.data.resize(s.len + want);
    }
    const ssize_t n = ::read(s.fd.get(), s.data.data() + s.len, want);
    if (n <= 0) {
        if (n == 0) return ReadStatus::Eof;
        if (errno == EAGAIN || errno == EINTR) return ReadStatus::Again;
        err = errno;
        return ReadStatus::Error;
    }
    const auto got = static_cast<std::size_t>(n);
    if (s.total + got > cap) return ReadStatus::OverCap;
    s.total += got;
    if (s.stream) {
        (*s.stream)(std::string_view(s.data.data(), got));
    } else {
        s.len += got;
    }
    return ReadStatus::Ok;
}

// Asks the child's group to end first, so that Git removes its lock files (index.lock,
// packed-refs.lock and the like, which would otherwise stop every later command), then kills what
// is left.
void stop_group(ChildProcess& child) {
    if (child.reaped()) return;
    child.signal_group(SIGTERM);
    const auto until = Clock::now() + kStopGrace;
    while (!child.poll_exit() && Clock::now() < until) {
        if (child.pidfd() >= 0) {
            pollfd p{child.pidfd(), POLLIN, 0};
            ::poll(&p, 1, 20);
        } else {
            ::usleep(20'000);
        }
    }
    child.signal_group(SIGKILL);
}

std::string failed_message(const std::vector<std::string>& args) {
    const auto sub = git_subcommand(args);
    std::string m = "git ";
    m += sub.empty() ? std::string_view("command") : sub;
    m += " failed";
    return m;
}

// One run of a child from its start to its result: the pipes, the poll loop that feeds stdin and
// drains stdout and stderr, and the limits (deadline, cancel, output cap, exit grace).
class ChildRun {
  public:
    ChildRun(const std::vector<std::string>& args, const GitRunOptions& opts) : args_(args), opts_(opts) {}

    std::optional<GitExecError> start(const fs::path& cwd);
    std::optional<GitExecError> pump();
    ExecResult<GitRawOutput> finish();

  private:
    std::optional<GitExecError> check_limits(Clock::time_point now);
    std::optional<GitExecError> drain_after_exit();
    int poll_timeout(Clock::time_point now) const;
    std::optional<GitExecError> drain(Sink& sink, std::string_view over);
    void feed_stdin();
    void arm_cancel();

    const std::vector<std::string>& args_;
    const GitRunOptions& opts_;
    Sink out_, err_;
    Fd in_w_, cancel_fd_;
    std::optional<ChildProcess> child_;
    std::optional<std::stop_callback<std::function<void()>>> on_cancel_;
    std::string_view pending_;
    int writer_errno_ = 0;
    Clock::time_point deadline_ = kNever;
    Clock::time_point grace_end_ = kNever;
};

std::optional<GitExecError> ChildRun::start(const fs::path& cwd) {
    if (opts_.on_stdout) out_.stream = &opts_.on_stdout;
    Fd out_w, err_w, in_r;
    if (!make_pipe(out_.fd, out_w) || !make_pipe(err_.fd, err_w)) return io_error(errno);
    // Our ends never block: each readiness is drained in one go, so large outputs cost few polls.
    // A bigger pipe lets the child write ahead while we copy (best effort).
    for (int fd : {out_.fd.get(), err_.fd.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(out_.fd.get(), F_SETPIPE_SZ, kPipeSize);
    if ((opts_.stdin_data || opts_.stdin_view) && !make_pipe(in_r, in_w_)) return io_error(errno);

    ProcessStart start;
    start.program = (opts_.extension.empty() ? opts_.git : opts_.extension).string();
    start.args = args_;
    // Without Git's settings: this process's own environment, with the caller's settings in place
    // of inherited ones.
    start.env = opts_.git_environment ? child_environment(opts_, args_) : environment_with(opts_.env);
    start.cwd = cwd;
    start.stdin_fd = in_r ? in_r.get() : ProcessStart::kNull;
    start.stdout_fd = out_w.get();
    start.stderr_fd = err_w.get();
    // A session of its own (own_session, the default): its own process group, killed as a whole,
    // and no controlling terminal for ssh or gpg to prompt on.
    auto child = start_process(start);
    if (!child) {
        const int rc = child.error().sys_errno;
        // ENOENT also stands for a missing working folder; only a missing program is "not found".
        if ((rc == ENOENT || rc == ENOTDIR) && ::access(start.program.c_str(), F_OK) != 0)
            return exec_error(GitExecError::Kind::Other, std::string(kNotFound), rc);
        return io_error(rc);
    }
    child_.emplace(std::move(*child));
    if (opts_.timeout) deadline_ = Clock::now() + *opts_.timeout;
    arm_cancel();
    if (in_w_) {
        pending_ = opts_.stdin_data ? std::string_view(*opts_.stdin_data) : *opts_.stdin_view;
        if (pending_.empty()) {
            in_w_.reset();
        } else {
            ::fcntl(in_w_.get(), F_SETFL, ::fcntl(in_w_.get(), F_GETFL) | O_NONBLOCK);
        }
    }
    return std::nullopt;
}

void ChildRun::arm_cancel() {
    if (!opts_.cancel.stop_possible()) return;
    cancel_fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancel_fd_) return;
    const int fd = cancel_fd_.get();
    on_cancel_.emplace(opts_.cancel, std::function<void()>([fd] {
                           const std::uint64_t one = 1;
                           [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                       }));
}

// A cancel, the deadline or the end of the grace after Git's exit.
std::optional<GitExecError> ChildRun::check_limits(Clock::time_point now) {
    if (opts_.cancel.stop_requested()) {
        stop_group(*child_);
        return io_error(ECANCELED);
    }
    if (now >= deadline_) {
        stop_group(*child_);
        child_->reap();
        GitExecError e = exec_error(GitExecError::Kind::Timeout, {});
        e.timeout_secs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(*opts_.timeout).count());
        return e;
    }
    return std::nullopt;
}

// Git has ended, yet something it started still holds the output open. Keep what is already in
// the pipes, then stop reading.
std::optional<GitExecError> ChildRun::drain_after_exit() {
    child_->signal_group(SIGKILL);
    for (auto [sink, over] : {std::pair{&out_, kStdoutOver}, std::pair{&err_, kStderrOver}}) {
        int e = 0;
        ReadStatus st = ReadStatus::Ok;
        while (sink->open() && (st = read_some(*sink, opts_.max_output, e)) == ReadStatus::Ok) {
        }
        if (st == ReadStatus::OverCap) return exec_error(GitExecError::Kind::Other, std::string(over));
        sink->fd.reset();
    }
    return std::nullopt;
}

int ChildRun::poll_timeout(Clock::time_point now) const {
    int timeout_ms = -1;
    if (!child_->noticed_exit() && child_->pidfd() < 0)
        timeout_ms = 20;  // no pidfd: look for the exit now and then
    const auto wait_until = std::min(deadline_, grace_end_);
    if (wait_until != kNever) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait_until - now).count();
        const int l = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        timeout_ms = timeout_ms < 0 ? l : std::min(timeout_ms, l);
    }
    return timeout_ms;
}

// Reads what is there (bounded, so that the other stream and the deadline get a turn).
std::optional<GitExecError> ChildRun::drain(Sink& sink, std::string_view over) {
    int e = 0;
    for (int round = 0; round < 16; ++round) {
        const auto st = read_some(sink, opts_.max_output, e);
        if (st == ReadStatus::Ok) continue;
        if (st == ReadStatus::Eof) sink.fd.reset();
        if (st == ReadStatus::OverCap) {
            child_->signal_group(SIGKILL);
            return exec_error(GitExecError::Kind::Other, std::string(over));
        }
        if (st == ReadStatus::Error) {
            child_->signal_group(SIGKILL);
            return io_error(e);
        }
        break;
    }
    return std::nullopt;
}

// Writes as much input as the pipe takes; a child that stopped reading ends the input.
void ChildRun::feed_stdin() {
    const ssize_t w = ::write(in_w_.get(), pending_.data(), pending_.size());
    if (w > 0) {
        pending_.remove_prefix(static_cast<std::size_t>(w));
        if (pending_.empty()) in_w_.reset();
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        writer_errno_ = errno;
        in_w_.reset();
    }
}

std::optional<GitExecError> ChildRun::pump() {
    for (;;) {
        if (!child_->noticed_exit() && child_->pidfd() < 0) child_->poll_exit();
        if (child_->noticed_exit()) {
            in_w_.reset();
            if (grace_end_ == kNever) grace_end_ = Clock::now() + kExitGrace;
            if (!out_.open() && !err_.open()) return std::nullopt;
        }
        const auto now = Clock::now();
        if (auto e = check_limits(now)) return e;
        if (now >= grace_end_) return drain_after_exit();

        pollfd fds[5];
        nfds_t n = 0;
        int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
        if (out_.open()) i_out = static_cast<int>(n), fds[n++] = {out_.fd.get(), POLLIN, 0};
        if (err_.open()) i_err = static_cast<int>(n), fds[n++] = {err_.fd.get(), POLLIN, 0};
        if (in_w_) i_in = static_cast<int>(n), fds[n++] = {in_w_.get(), POLLOUT, 0};
        if (!child_->noticed_exit() && child_->pidfd() >= 0)
            i_pid = static_cast<int>(n), fds[n++] = {child_->pidfd(), POLLIN, 0};
        if (cancel_fd_) fds[n++] = {cancel_fd_.get(), POLLIN, 0};

        if (::poll(fds, n, poll_timeout(now)) < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            child_->signal_group(SIGKILL);
            return io_error(e);
        }
        constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
        if (i_out >= 0 && (fds[i_out].revents & kReadable)) {
            if (auto e = drain(out_, kStdoutOver)) return e;
        }
        if (i_err >= 0 && (fds[i_err].revents & kReadable)) {
            if (auto e = drain(err_, kStderrOver)) return e;
        }
        if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) feed_stdin();
        if (i_pid >= 0 && (fds[i_pid].revents & kReadable)) child_->poll_exit();
    }
}

ExecResult<GitRawOutput> ChildRun::finish() {
    out_.fd.reset();
    err_.fd.reset();
    on_cancel_.reset();

    GitRawOutput result;
    result.exit_code = child_->reap().code();
    result.err = err_.take();
    if (!is_valid_utf8(result.err)) result.err = sanitize_utf8(result.err);
    const auto& ok = opts_.accept_exit_codes;
    const bool accepted = opts_.any_exit_code ||
                          (result.exit_code && std::find(ok.begin(), ok.end(), *result.exit_code) != ok.end());
    if (!accepted) {
        GitExecError e = exec_error(GitExecError::Kind::Failed, failed_message(args_));
        e.stderr_text = std::move(result.err);
        // Some failures are told on standard output only ("nothing to commit").
        if (trim_unicode(e.stderr_text).empty() && !out_.stream) {
            std::string out = out_.take();
            if (!trim_unicode(out).empty()) e.stderr_text = is_valid_utf8(out) ? std::move(out) : sanitize_utf8(out);
        }
        e.exit_code = result.exit_code;
        return e;
    }
    if (writer_errno_ != 0) return io_error(writer_errno_);
    if (!out_.stream) result.out = out_.take();
    return result;
}

}  // namespace

const GitEnv& fixed_presentation_config() {
    static const GitEnv config = {
        // No colour codes in any output, whatever "always" a user set.
        {"color.ui", "never"},
        {"color.diff", "never"},
        {"color.status", "never"},
        {"color.branch", "never"},
        {"color.grep", "never"},
        {"color.showBranch", "never"},
        {"color.interactive", "never"},
        {"color.remote", "never"},
        {"color.push", "never"},
        {"color.transport", "never"},
        // Listings one entry per line.
        {"column.ui", "never"},
        {"column.branch", "never"},
        {"column.tag", "never"},
        {"column.status", "never"},
        {"column.clean", "never"},
        // A signature check would print gpg's report into the formatted log records.
        {"log.showSignature", "false"},
        // Git's own default: short names in %D, no decoration where a run asks for none.
        {"log.decorate", "auto"},
        {"core.abbrev", "auto"},
        {"core.quotePath", "true"},
        // Renames in status records as Git's defaults report them.
        {"status.renames", "true"},
        {"branch.sort", "refname"},
        {"tag.sort", "refname"},
        {"i18n.logOutputEncoding", "UTF-8"},
        // Diffs and patches as Git's defaults write them: its own algorithm and placing of hunks,
        // three lines of context, hunks joined only where their contexts meet, a blank context
        // line with its marker, the files in Git's order, submodules compared, names with their
        // "a/" and "b/" and from the top.
        {"diff.algorithm", "default"},
        {"diff.indentHeuristic", "true"},
        {"diff.context", "3"},
        {"diff.interHunkContext", "0"},
        {"diff.suppressBlankEmpty", "false"},
        {"diff.orderFile", "/dev/null"},
        {"diff.ignoreSubmodules", "none"},
        {"diff.noprefix", "false"},
        {"diff.mnemonicPrefix", "false"},
        {"diff.relative", "false"},
        // A diff's summary graph and names as wide as the line allows (0: no limit of the user's).
        {"diff.statGraphWidth", "0"},
        {"diff.statNameWidth", "0"},
    };
    return config;
}

const GitEnv& fixed_guard_config() {
    static const GitEnv config = {
        // A program the repository's configuration names to watch its files (the setting may come
        // from any of its files, an included one too: this one is read after all of them). Only a
        // speed-up: Git looks at the files itself instead.
        {"core.fsmonitor", "false"},
        // `git diff` refreshes and writes the index after it compared the work tree, whatever
        // GIT_OPTIONAL_LOCKS says, which takes index.lock from the user's own Git and starts the
        // repository's post-index-change hook. A file whose content is unchanged still shows no
        // section in a patch or its counts; it would in a listing of names (--name-only, --raw)
        // or in --quiet's exit code, which a run over the work tree therefore asks of diff-files.
        {"diff.autoRefreshIndex", "false"},
    };
    return config;
}

GitRunOptions default_git_options() {
    GitRunOptions o;
    const auto& g = git_executable();
    o.git = g.path;
    o.git_source = g.source;
    if (RepoLockScope::active()) o.timeout.reset();
    return o;
}

ExecResult<GitRawOutput> spawn_git(const fs::path& cwd, const std::vector<std::string>& args,
                                   const GitRunOptions& opts) {
    ignore_sigpipe_once();
    // Only an absolute program: a bare name would be looked up relative to the repository.
    if (!opts.git.is_absolute() || !(opts.extension.empty() || opts.extension.is_absolute()))
        return exec_error(GitExecError::Kind::Other, std::string(kNotFound));
    // The kernel cuts an argument at its first NUL: "a\0b" as a commit message would silently commit "a".
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos)
            return exec_error(GitExecError::Kind::Refused, "argument must not contain NUL");
    }
    ChildRun run(args, opts);
    if (auto e = run.start(cwd)) return std::move(*e);
    if (auto e = run.pump()) return std::move(*e);
    return run.finish();
}

}  // namespace lb
