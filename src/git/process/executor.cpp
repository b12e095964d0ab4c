#include "src/git/process/executor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <tuple>

#include "records/json_writer.h"
#include "records/large_buffer.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/queue.h"

extern char** environ;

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

// Variables that point Git at another repository, index or object store (`git rev-parse
// --local-env-vars`). Inherited values never reach a child; a caller may set them itself.
constexpr std::string_view kLocalRepoVars[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
};

// Subcommands that get no GIT_LITERAL_PATHSPECS: they take revisions, remotes or patterns where
// the others take paths.
constexpr std::string_view kNonLiteralSubcommands[] = {
    "pull",   "push",   "merge",  "fetch",       "clone",     "stash",    "commit",
    "rebase", "switch", "revert", "cherry-pick", "submodule", "worktree", "am",
};

bool is_exec_file(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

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

std::vector<std::string> child_environment(const GitRunOptions& opts, const std::vector<std::string>& args) {
    std::vector<EnvSetting> settings;
    for (auto& [k, v] : app_git_env(opts.git, opts.git_source, std::getenv("PATH"))) set_env(settings, k, v);
    set_env(settings, "GIT_TERMINAL_PROMPT", "0");
    set_env(settings, "GIT_EDITOR", "true");
    set_env(settings, "GIT_OPTIONAL_LOCKS", "0");
    set_env(settings, "LANGUAGE", "en");
    const auto sub = git_subcommand(args);
    const bool literal =
        !sub.empty() && std::find(std::begin(kNonLiteralSubcommands), std::end(kNonLiteralSubcommands),
                                  sub) == std::end(kNonLiteralSubcommands);
    set_env(settings, "GIT_LITERAL_PATHSPECS", literal ? std::optional<std::string>("1") : std::nullopt);
    for (auto& [k, v] : opts.env) set_env(settings, k, v);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = entry.substr(0, eq);
        if (std::find(std::begin(kLocalRepoVars), std::end(kLocalRepoVars), name) != std::end(kLocalRepoVars))
            continue;
        if (std::any_of(settings.begin(), settings.end(),
                        [&](const EnvSetting& s) { return s.name == name; }))
            continue;
        env.emplace_back(entry);
    }
    for (auto& s : settings)
        if (s.value) env.push_back(s.name + "=" + *s.value);
    return env;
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

// One child process in a process group of its own. Until it has been reaped its pid (and so the
// group id) can't be reused, so killing the group is safe exactly as long as it is not reaped.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) pidfd_ = Fd(static_cast<int>(fd));
    }
    ~Child() {
        if (!reaped_) {
            kill_group();
            reap();
        }
    }
    int pidfd() const { return pidfd_.get(); }
    bool exited() const { return exited_; }
    bool reaped() const { return reaped_; }
    std::optional<int> exit_code() const { return code_; }

    // Notices the child's end without reaping it (the zombie keeps the group id reserved).
    bool poll_exit() {
        if (exited_) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (info.si_pid != pid_) return false;
        exited_ = true;
        if (info.si_code == CLD_EXITED) code_ = info.si_status;
        return true;
    }
    void kill_group() {
        if (!reaped_) ::kill(-pid_, SIGKILL);
    }
    bool reap() {
        if (reaped_) return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        if (r == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            return true;
        }
        return false;
    }

  private:
    pid_t pid_;
    Fd pidfd_;
    bool exited_ = false;
    bool reaped_ = false;
    std::optional<int> code_;
};

std::string failed_message(const std::vector<std::string>& args) {
    const auto sub = git_subcommand(args);
    std::string m = "git ";
    m += sub.empty() ? std::string_view("command") : sub;
    m += " failed";
    return m;
}

std::optional<fs::path> program_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

// ---- Locating Git ----

std::vector<fs::path> app_git_candidates(const fs::path& root) {
    return {root / "bin" / "git"};
}

std::optional<fs::path> app_git_root(const fs::path& git) {
    if (git == "git") return std::nullopt;
    if (git.filename() != "git") return std::nullopt;
    const fs::path bin = git.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    fs::path root = bin.parent_path();
    if (root.empty()) return std::nullopt;
    return root;
}

std::vector<std::pair<std::string, std::string>> app_git_env(const fs::path& git, GitSource source,
                                                             const char* app_path) {
    if (source != GitSource::App) return {};
    const auto root = app_git_root(git);
    if (!root) return {};
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("GIT_EXEC_PATH", (*root / "libexec" / "git-core").string());
    env.emplace_back("GIT_TEMPLATE_DIR", (*root / "share" / "git-core" / "templates").string());
    // The program's own folder first, then the absolute entries of our PATH: an empty or
    // relative entry would search the repository Git runs in.
    std::string path = git.parent_path().string();
    if (app_path) {
        std::string_view rest(app_path);
        for (;;) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            if (!entry.empty() && entry[0] == '/') {
                path += ':';
                path += entry;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    env.emplace_back("PATH", std::move(path));
    return env;
}

GitExecutable resolve_git_executable() {
    std::error_code ec;
    if (const char* v = std::getenv("LARCHBOW_GIT_PATH")) {
        const std::string_view s(v);
        if (!s.empty() && s != "git" && s != "git.exe" && is_exec_file(v)) {
            auto abs = fs::absolute(v, ec);
            if (!ec) return {abs.lexically_normal(), GitSource::Env};
        }
    }
    std::vector<fs::path> candidates;
    if (const char* r = std::getenv("LARCHBOW_BUNDLED_GIT_ROOT"); r && *r) {
        for (auto& c : app_git_candidates(r)) candidates.push_back(std::move(c));
    }
    if (auto d = program_dir()) {
        for (const fs::path& root : {*d / "resources" / "git", *d / "git", *d / ".." / "Resources" / "git"})
            for (auto& c : app_git_candidates(root)) candidates.push_back(std::move(c));
    }
    for (const auto& c : candidates) {
        if (!is_exec_file(c)) continue;
        auto abs = fs::absolute(c, ec);
        if (!ec) return {abs.lexically_normal(), GitSource::App};
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            // Only absolute entries: an empty or relative one would be looked up in whatever
            // folder a run starts in, which is a repository.
            if (!entry.empty() && entry[0] == '/') {
                fs::path c = fs::path(entry) / "git";
                if (is_exec_file(c)) return {c.lexically_normal(), GitSource::Path};
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return {"git", GitSource::Path};
}

const GitExecutable& git_executable() {
    static const GitExecutable g = resolve_git_executable();
    return g;
}

// ---- Options ----

GitRunOptions default_git_options() {
    GitRunOptions o;
    const auto& g = git_executable();
    o.git = g.path;
    o.git_source = g.source;
    if (RepoLockScope::active()) o.timeout.reset();
    return o;
}

GitRunOptions network_git_options() {
    GitRunOptions o = default_git_options();
    o.timeout = kNetworkGitTimeout;
    return o;
}

std::string_view git_subcommand(const std::vector<std::string>& args) {
    const auto plain = [](const std::string& a) { return a.empty() || a[0] != '-'; };
    if (args.empty()) return {};
    if (plain(args[0])) return args[0];
    // Only "-c" takes the argument after it out of the search.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (plain(args[i]) && args[i - 1] != "-c") return args[i];
    return {};
}

// ---- The run ----

ExecResult<GitRawOutput> spawn_git(const fs::path& cwd, const std::vector<std::string>& args,
                                   const GitRunOptions& opts) {
    ignore_sigpipe_once();
    // Only an absolute program: a bare name would be looked up relative to the repository.
    if (!opts.git.is_absolute()) return exec_error(GitExecError::Kind::Other, std::string(kNotFound));
    // The kernel cuts an argument at its first NUL: "a\0b" as a commit message would silently commit "a".
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos)
            return exec_error(GitExecError::Kind::Other, "argument must not contain NUL");
    }

    Sink out, err;
    if (opts.on_stdout) out.stream = &opts.on_stdout;
    Fd out_w, err_w, in_r, in_w;
    if (!make_pipe(out.fd, out_w) || !make_pipe(err.fd, err_w)) return io_error(errno);
    // Our ends never block: each readiness is drained in one go, so large outputs cost few polls.
    // A bigger pipe lets the child write ahead while we copy (best effort).
    for (int fd : {out.fd.get(), err.fd.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(out.fd.get(), F_SETPIPE_SZ, kPipeSize);
    if (opts.stdin_data && !make_pipe(in_r, in_w)) return io_error(errno);

    std::vector<std::string> env = child_environment(opts, args);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string prog = opts.git.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_r)
        posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // Whatever else is open in this process (descriptors made by libraries without O_CLOEXEC)
    // stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: its own process group (killed as a whole) and no controlling
    // terminal for ssh or gpg to prompt on.
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t def;
    sigemptyset(&def);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    out_w.reset();
    err_w.reset();
    in_r.reset();
    if (rc != 0) {
        // ENOENT also stands for a missing working folder; only a missing program is "not found".
        if ((rc == ENOENT || rc == ENOTDIR) && ::access(prog.c_str(), F_OK) != 0)
            return exec_error(GitExecError::Kind::Other, std::string(kNotFound), rc);
        return io_error(rc);
    }
    Child child(pid);

    const auto start = Clock::now();
    constexpr auto kNever = Clock::time_point::max();
    const Clock::time_point deadline = opts.timeout ? start + *opts.timeout : kNever;

    Fd cancel_fd;
    std::optional<std::stop_callback<std::function<void()>>> on_cancel;
    if (opts.cancel.stop_possible()) {
        cancel_fd = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (cancel_fd) {
            const int fd = cancel_fd.get();
            on_cancel.emplace(opts.cancel, std::function<void()>([fd] {
                                  const std::uint64_t one = 1;
                                  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                              }));
        }
    }

    std::string_view pending;
    int writer_errno = 0;
    if (in_w) {
        pending = *opts.stdin_data;
        if (pending.empty()) {
            in_w.reset();
        } else {
            ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
        }
    }

    Clock::time_point grace_end = kNever;
    const std::size_t cap = opts.max_output;
    for (;;) {
        if (!child.exited() && child.pidfd() < 0) child.poll_exit();
        if (child.exited()) {
            if (in_w) in_w.reset();
            if (grace_end == kNever) grace_end = Clock::now() + kExitGrace;
            if (!out.open() && !err.open()) break;
        }
        if (opts.cancel.stop_requested()) {
            child.kill_group();
            return io_error(ECANCELED);
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            child.kill_group();
            child.reap();
            GitExecError e = exec_error(GitExecError::Kind::Timeout, {});
            e.timeout_secs = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(*opts.timeout).count());
            return e;
        }
        if (now >= grace_end) {
            // Git has ended, yet something it started still holds the output open. Keep what is
            // already in the pipes, then stop reading.
            child.kill_group();
            for (auto [sink, over] : {std::pair{&out, "git stdout exceeded max output size"},
                                      std::pair{&err, "git stderr exceeded max output size"}}) {
                int e = 0;
                ReadStatus st = ReadStatus::Ok;
                while (sink->open() && (st = read_some(*sink, cap, e)) == ReadStatus::Ok) {
                }
                if (st == ReadStatus::OverCap) return exec_error(GitExecError::Kind::Other, over);
            }
            break;
        }

        pollfd fds[5];
        nfds_t n = 0;
        int i_out = -1, i_err = -1, i_in = -1, i_pid = -1, i_cancel = -1;
        if (out.open()) i_out = static_cast<int>(n), fds[n++] = {out.fd.get(), POLLIN, 0};
        if (err.open()) i_err = static_cast<int>(n), fds[n++] = {err.fd.get(), POLLIN, 0};
        if (in_w) i_in = static_cast<int>(n), fds[n++] = {in_w.get(), POLLOUT, 0};
        if (!child.exited() && child.pidfd() >= 0)
            i_pid = static_cast<int>(n), fds[n++] = {child.pidfd(), POLLIN, 0};
        if (cancel_fd) i_cancel = static_cast<int>(n), fds[n++] = {cancel_fd.get(), POLLIN, 0};

        const auto wait_until = std::min(deadline, grace_end);
        int timeout_ms = -1;
        if (!child.exited() && child.pidfd() < 0)
            timeout_ms = 20;  // no pidfd: look for the exit now and then
        if (wait_until != kNever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait_until - now).count();
            const int l = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            timeout_ms = timeout_ms < 0 ? l : std::min(timeout_ms, l);
        }
        const int pr = ::poll(fds, n, timeout_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            child.kill_group();
            return io_error(e);
        }
        (void)i_cancel;

        for (auto [idx, sink, over] : {std::tuple{i_out, &out, "git stdout exceeded max output size"},
                                       std::tuple{i_err, &err, "git stderr exceeded max output size"}}) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int e = 0;
            // Drain what is there (bounded, so that the other stream and the deadline get a turn).
            for (int round = 0; round < 16; ++round) {
                const auto st = read_some(*sink, cap, e);
                if (st == ReadStatus::Ok) continue;
                if (st == ReadStatus::Eof) sink->fd.reset();
                if (st == ReadStatus::OverCap) {
                    child.kill_group();
                    return exec_error(GitExecError::Kind::Other, over);
                }
                if (st == ReadStatus::Error) {
                    child.kill_group();
                    return io_error(e);
                }
                break;
            }
        }
        if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in_w.get(), pending.data(), pending.size());
            if (w > 0) {
                pending.remove_prefix(static_cast<std::size_t>(w));
                if (pending.empty()) in_w.reset();
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                writer_errno = errno;
                in_w.reset();
            }
        }
        if (i_pid >= 0 && (fds[i_pid].revents & (POLLIN | POLLHUP | POLLERR))) child.poll_exit();
    }
    out.fd.reset();
    err.fd.reset();
    on_cancel.reset();
    child.reap();

    GitRawOutput result;
    result.exit_code = child.exit_code();
    result.err = err.take();
    if (!is_valid_utf8(result.err)) result.err = sanitize_utf8(result.err);
    const bool accepted =
        result.exit_code && std::find(opts.accept_exit_codes.begin(), opts.accept_exit_codes.end(),
                                      *result.exit_code) != opts.accept_exit_codes.end();
    if (!accepted) {
        GitExecError e = exec_error(GitExecError::Kind::Failed, failed_message(args));
        e.stderr_text = std::move(result.err);
        e.exit_code = result.exit_code;
        return e;
    }
    if (writer_errno != 0) return io_error(writer_errno);
    if (!out.stream) result.out = out.take();
    return result;
}

ExecResult<GitOutput> run_git(const fs::path& cwd, const std::vector<std::string>& args,
                              const GitRunOptions& opts) {
    auto raw = spawn_git(cwd, args, opts);
    if (!raw) return std::move(raw).error();
    GitOutput o;
    o.out = is_valid_utf8(raw->out) ? std::move(raw->out) : sanitize_utf8(raw->out);
    o.err = std::move(raw->err);
    o.exit_code = raw->exit_code;
    return o;
}

ExecResult<GitOutput> run_git_output(const fs::path& cwd, const std::vector<std::string>& args) {
    return run_git(cwd, args, default_git_options());
}

ExecResult<GitOutput> run_git_with_env(const fs::path& cwd, const std::vector<std::string>& args,
                                       GitEnv env) {
    GitRunOptions o = default_git_options();
    o.env = std::move(env);
    return run_git(cwd, args, o);
}

ExecResult<GitOutput> run_git_allow_exit_one(const fs::path& cwd, const std::vector<std::string>& args) {
    GitRunOptions o = default_git_options();
    o.accept_exit_codes = {0, 1};
    return run_git(cwd, args, o);
}

ExecResult<GitRawOutput> run_git_bytes(const fs::path& cwd, const std::vector<std::string>& args, GitEnv env,
                                       std::optional<std::string> stdin_data) {
    GitRunOptions o = default_git_options();
    o.env = std::move(env);
    o.stdin_data = std::move(stdin_data);
    return spawn_git(cwd, args, o);
}

// ---- Checked runs ----

Result<GitOutput> run_git_checked(const fs::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id) {
    return run_git_checked(cwd, args, repo_id, default_git_options());
}

Result<GitOutput> run_git_checked(const fs::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id, const GitRunOptions& opts) {
    auto r = run_git(cwd, args, opts);
    if (!r) return with_repo_id(classify_git_failure(std::move(r).error()), repo_id);
    return std::move(*r);
}

Result<GitRawOutput> run_git_checked_bytes(const fs::path& cwd, const std::vector<std::string>& args,
                                           std::string_view repo_id, const GitRunOptions& opts) {
    auto r = spawn_git(cwd, args, opts);
    if (!r) return with_repo_id(classify_git_failure(std::move(r).error()), repo_id);
    return std::move(*r);
}

Result<void> add_paths(const fs::path& cwd, const std::vector<std::string>& paths, std::string_view repo_id) {
    std::vector<std::string> files, folders;
    for (const auto& p : paths) {
        struct stat st;
        const bool folder = ::lstat((cwd / p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        (folder ? folders : files).push_back(p);
    }
    const auto add = [&](bool force, const std::vector<std::string>& list) -> Result<void> {
        GitRunOptions o = default_git_options();
        std::vector<std::string> args = {"add"};
        if (force) args.emplace_back("-f");
        args.emplace_back("--pathspec-from-file=-");
        args.emplace_back("--pathspec-file-nul");
        o.stdin_data = nul_separated(list);
        auto r = run_git_checked(cwd, args, repo_id, o);
        if (!r) return std::move(r).error();
        return {};
    };
    if (!files.empty() || folders.empty()) {
        if (auto r = add(true, files); !r) return r;
    }
    if (!folders.empty()) return add(false, folders);
    return {};
}

}  // namespace lb
