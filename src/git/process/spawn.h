#pragma once
// The child-process runner behind run_git (runner.h). Private to the Git process layer and its
// tests and benchmarks: command code describes a run with a GitCall instead.
//
// Guarantees of every run: the Git program is the one resolved once per process, always an
// absolute path (nothing in a repository can supply it); the child starts in a session and process
// group of its own, with stdin from /dev/null unless input is given, and inherits no descriptor but
// 0, 1 and 2; of the variables named GIT_* inherited by this process only the user's own settings
// of git_environment.h reach it (GIT_DIR, GIT_INDEX_FILE, a pathspec or merge algorithm setting
// never do) unless the caller sets them in `env`; the presentation settings that machine formats
// depend on are fixed (fixed_presentation_config); no file watcher the repository names starts and a
// diff writes no index (fixed_guard_config); a time-out, an output cap or a cancel kills the
// whole process group; a grandchild that keeps a pipe open after Git has exited cannot hang the run;
// a child that dies early cannot kill this process with SIGPIPE.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/git/process/git_locate.h"
#include "src/git/process/run_error.h"

namespace lb {

struct GitRunOptions {
    std::filesystem::path git;
    GitSource git_source = GitSource::Path;
    // A Git extension's own program (git-lfs) started in Git's place, with everything a Git run gets
    // and a search path that finds `git` first (the Git it runs is this one); empty: `git` itself.
    std::filesystem::path extension;
    // Limit of the whole run; none runs as long as it takes.
    std::optional<std::chrono::milliseconds> timeout = kDefaultGitTimeout;
    std::size_t max_output = kMaxGitOutput;
    // Set after the fixed variables, in order; a later pair replaces an earlier one.
    GitEnv env;
    // Configuration for this run only, after the fixed presentation settings (a later key wins).
    GitEnv config;
    // Bytes written to the child's stdin, which is then closed; absent means /dev/null.
    std::optional<std::string> stdin_data;
    // As stdin_data, over bytes the caller keeps alive until the run ends (used when stdin_data is
    // absent): a large input is not copied.
    std::optional<std::string_view> stdin_view;
    // Exit codes that count as success.
    std::vector<int> accept_exit_codes = {0};
    // Requesting a stop kills the child's process group and fails the run with Io (ECANCELED).
    std::stop_token cancel;
    // Off for a program that is not Git (gpg): no Git settings or variables are added, and the
    // environment is this process's own with `env` set over it.
    bool git_environment = true;
    // Every ending is a result the caller reads (exit code, or none after a signal), never a failure.
    bool any_exit_code = false;
    // When set, stdout is handed over piece by piece as it arrives, in order, instead of being
    // kept (the result's `out` is then empty), so that a reader can take a large output apart
    // without ever holding it whole. A piece is valid only during the call, which runs on the
    // calling thread. `max_output` still counts every byte.
    std::function<void(std::string_view)> on_stdout;
};

// The process-wide Git, 120 s, or no limit while the calling thread runs an exclusive command's
// body (RepoLockScope).
GitRunOptions default_git_options();

// Result of a run: stdout byte for byte, stderr as lossy UTF-8.
struct GitRawOutput {
    std::string out;
    std::string err;
    std::optional<int> exit_code;
};

// The settings every run gets, ahead of its own: Git's display settings a user may have changed
// (colour, columns, signatures in logs, decoration, abbreviation, quoting, sort order, output
// encoding, the algorithm, context, order and prefixes of diffs and the width of their summaries)
// set back to what the parsers read and Git's defaults write.
const GitEnv& fixed_presentation_config();

// The settings every run gets after those: none starts a program that the repository's
// configuration names to watch its files, and `git diff` leaves the index as it is (a read takes no
// optional lock).
const GitEnv& fixed_guard_config();

// The messages of a run stopped because an output passed `max_output` (kind Other).
inline constexpr std::string_view kStdoutOver = "git stdout exceeded max output size";
inline constexpr std::string_view kStderrOver = "git stderr exceeded max output size";

// The run itself. `args` exclude the program name.
ExecResult<GitRawOutput> spawn_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                   const GitRunOptions& opts);

}  // namespace lb
