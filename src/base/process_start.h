#pragma once
// The one way this program starts another (Git, gpg, a user's tool, a shell on a terminal, the
// browser opener, the program itself on restart). Whatever the caller asks, the child gets:
// none of this process's descriptors but the three it is handed (a library's descriptor opened
// without close-on-exec never leaks), default handling of every signal (an ignored SIGPIPE would
// otherwise be inherited) and none blocked; and, unless the caller keeps it in ours, a session of
// its own: its own process group, stopped as a whole, and no controlling terminal to prompt or wait
// on (or exactly the terminal it is given).
//
//   ProcessStart s;
//   s.program = "meld";
//   s.search_path = true;
//   s.args = {"a", "b"};
//   s.stdout_fd = out_pipe_write;                  // else /dev/null
//   auto child = start_process(s);
//   if (!child) return os_error(child.error().sys_errno);
//   auto end = child->wait_until(Clock::now() + 2s);    // none: still running
//   if (!end) std::move(*child).detach();               // reaped in the background
//
// A child is reaped only through its ChildProcess, so until then its id, and with it the ids of its
// group and session, cannot be reused: signalling them is safe.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.h"

namespace lb {

struct ProcessStart {
    // Stand-ins for a descriptor of ours in stdin_fd, stdout_fd and stderr_fd.
    static constexpr int kNull = -1;  // /dev/null
    static constexpr int kKeep = -2;  // the child keeps ours

    // An absolute path; with `search_path`, a bare name is looked up on this process's PATH. A
    // name with "/" is taken relative to `cwd`.
    std::string program;
    bool search_path = false;
    // argv[0], when it is not `program`.
    std::optional<std::string> arg0;
    std::vector<std::string> args;  // after argv[0]
    // The whole environment, "NAME=value" each; none: this process's own.
    std::optional<std::vector<std::string>> env;
    std::filesystem::path cwd;  // empty: ours
    // Descriptors of ours that become the child's 0, 1 and 2, in that order (so stdout_fd = 2 is
    // our own standard error even when stderr_fd replaces the child's).
    int stdin_fd = kNull;
    int stdout_fd = kNull;
    int stderr_fd = kNull;
    // A terminal opened as the child's 0, 1 and 2 in place of the three above, which becomes the
    // controlling terminal of its session (own_session is then required).
    std::string terminal;
    // Off: the child stays in this process's session and process group (the program restarting
    // itself).
    bool own_session = true;
    // A child whose pidfd can't be had is killed, and the start fails with the reason.
    bool require_pidfd = false;
    // A file the system won't execute for its format (ENOEXEC: a script without "#!") is run by
    // /bin/sh, with the file found as its first argument, as a shell's own exec and execvp do. Only
    // for what the user gives as a shell (the terminal's, the program restarting itself); for
    // everything else such a file stays a failed start.
    bool run_script_with_sh = false;
};

// How a child ended.
struct ChildExit {
    enum class How : std::uint8_t {
        Exited,     // `number` is the exit code
        Signalled,  // `number` is the signal
        Unknown,    // waiting failed (`number` is the errno): someone else reaped it
    } how = How::Unknown;
    int number = 0;

    std::optional<int> code() const { return how == How::Exited ? std::optional<int>(number) : std::nullopt; }
    // The exit code, or 128 plus the signal's number as a shell reports it; none when unknown.
    std::optional<int> shell_code() const {
        if (how == How::Unknown) return std::nullopt;
        return how == How::Exited ? number : 128 + number;
    }
};

struct StartError {
    int sys_errno = 0;  // a program that can't be run, a missing folder or terminal, no resources
};

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    // One still running is killed (its whole group when it has a session of its own) and reaped.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended; -1 where the system offers none.
    int pidfd() const { return pidfd_; }
    bool reaped() const { return reaped_; }

    // Notices the end without reaping (the zombie keeps the ids reserved); true once ended.
    bool poll_exit();
    // The end as poll_exit noticed it.
    std::optional<ChildExit> noticed_exit() const { return exit_; }
    // Reaps the child if it has ended: its end; nothing while it runs.
    std::optional<ChildExit> try_reap();
    // Waits for the end as long as it takes, and reaps.
    ChildExit reap();
    // Waits at most until `deadline`, then reaps: the end, or nothing while it still runs.
    std::optional<ChildExit> wait_until(Clock::time_point deadline);

    // Sends `sig` to the child's process group (to the child alone when it shares ours); nothing
    // once reaped.
    void signal_group(int sig);

    // Leaves a running child to a background thread that reaps it when it ends.
    void detach() &&;

  private:
    friend Expected<ChildProcess, StartError> start_process(const ProcessStart& start);
    ChildProcess(pid_t pid, int pidfd, bool own_group) : pid_(pid), pidfd_(pidfd), own_group_(own_group) {}
    void close_pidfd();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool own_group_ = true;
    bool reaped_ = false;
    std::optional<ChildExit> exit_;
};

// Starts the program. A program that cannot be executed (missing, not executable, a bad folder or
// terminal) fails here, not later, so that a caller can try another. A NUL in the program, an
// argument or the environment fails with EINVAL (the system would cut the text there).
Expected<ChildProcess, StartError> start_process(const ProcessStart& start);

// This process's environment with `set` added (or replacing the same names, in place of them at
// the end, in order) and the names in `drop` left out.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set,
                                          const std::vector<std::string_view>& drop = {});

}  // namespace lb
