#pragma once
// A program the user chose (a merge or diff tool) started as its own process: no shell, the
// argument list exactly as given, in a session of its own (no controlling terminal to wait on),
// standard input from /dev/null, and none of this process's descriptors but 0, 1 and 2.
//
//   auto tool = ToolProcess::start({"meld", {"a", "b"}, repo_folder});
//   if (!tool) return tool.error().text;                      // "No such file or directory (os error 2)"
//   auto code = tool->wait_until(Clock::now() + 1500ms);     // none: still running
//   if (!*code) std::move(*tool).detach();                   // reaped in the background
//
// Git itself is not run through here, except as the program behind a user's tool (`git
// mergetool`, `git difftool`).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.h"
#include "src/base/process_start.h"

namespace lb {

struct ToolSpawn {
    // A bare name is looked up on PATH; a name with "/" is taken relative to `cwd`.
    std::string program;
    std::vector<std::string> args;  // without the program's name
    std::filesystem::path cwd;
    // Variables of this process's environment the tool does not get; every other one it does.
    std::vector<std::string> drop_env;
    // Variables the tool gets set, over its environment (a dropped one too).
    std::vector<std::pair<std::string, std::string>> set_env;
    enum class Output : std::uint8_t {
        Null,      // standard output to /dev/null
        ToStderr,  // standard output joins this process's standard error
    } stdout_to = Output::Null;
    // Standard error to a pipe this side reads (else this process's own).
    bool capture_stderr = false;
};

class ToolProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // The system's error text when the program can't be started (not found, not executable).
    static TextResult<ToolProcess> start(const ToolSpawn& spawn);

    ToolProcess(ToolProcess&& o) noexcept;
    ToolProcess& operator=(ToolProcess&&) = delete;
    // A process still running is handed to the background, as detach() does.
    ~ToolProcess();

    // Waits for the end, at most until `deadline` (none: as long as it takes), reading the
    // captured standard error meanwhile. The exit code (128 plus the signal's number when a signal
    // ended it), or none when the deadline came first; the error text when waiting failed.
    TextResult<std::optional<int>> wait_until(std::optional<Clock::time_point> deadline);

    // What the program wrote to the captured standard error (at most 1 MiB is kept).
    const std::string& stderr_text() const { return err_; }

    // Leaves the running program to a background thread that keeps reading its standard error
    // (so a later write cannot kill it with SIGPIPE) and reaps it when it ends.
    void detach() &&;

  private:
    ToolProcess(ChildProcess child, int err_fd) : child_(std::move(child)), err_fd_(err_fd) {}
    void close_fds();

    std::optional<ChildProcess> child_;  // none once handed to the background
    int err_fd_ = -1;
    std::string err_;
};

}  // namespace lb
