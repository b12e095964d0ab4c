#pragma once
// A shell on a pseudo-terminal of its own. The shell leads a new session whose controlling
// terminal is the pseudo-terminal; this process keeps the controller side (opened close-on-exec, so
// no other child inherits it and keeps a session alive) and a pidfd of the shell.
//
// The shell is reaped only by try_reap, so until then its id, and with it the id of its process
// group and session, cannot be reused: signalling the group is safe until the reap.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.h"
#include "src/base/process_start.h"

namespace lb {

struct PtyLaunch {
    std::string program;  // a path, or a bare name looked up on the search path
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) ours
};

class PtyProcess {
  public:
    // Opens a terminal of `rows` x `cols` and starts the program on it. The error is the system's
    // text; a program that cannot be executed (missing, not executable, a bad folder) fails here,
    // not later, so that a caller can try another. A script without "#!" runs through /bin/sh.
    static TextResult<std::unique_ptr<PtyProcess>> start(const PtyLaunch& launch, std::uint16_t rows,
                                                         std::uint16_t cols);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // The controller side, non-blocking. Reading it gives EIO once no process holds the terminal.
    int master() const { return master_; }
    // Readable once the shell has ended.
    int pidfd() const { return child_.pidfd(); }
    pid_t pid() const { return child_.pid(); }

    TextResult<void> resize(std::uint16_t rows, std::uint16_t cols);
    // Sends `sig` to the shell's process group and to every other process of its session (job
    // control puts background jobs in groups of their own). Nothing once the shell is reaped.
    TextResult<void> signal_session(int sig);
    // The shell's exit code when it has ended (reaping it): its own code, or 128 plus the number of
    // the signal that ended it. Nothing while it runs. `code` is empty when waiting failed.
    struct Exit {
        std::optional<std::uint32_t> code;
    };
    std::optional<Exit> try_reap();

  private:
    PtyProcess(int master, ChildProcess child) : master_(master), child_(std::move(child)) {}
    int master_;
    ChildProcess child_;
    std::mutex mutex_;  // held for a signal or the reap only, never while waiting
};

}  // namespace lb
