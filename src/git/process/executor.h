#pragma once
// Locating Git and running it. Nothing else in the program starts a Git process.
//
// How to use it (inside a command body, on a worker thread; every call blocks until Git ends):
//
//   auto out = run_git_checked(handle, {"status", "--porcelain=v1", "-z"});  // repo.h
//   if (!out) return reply.err(error_json_text(std::move(out).error()));
//   parse(out->out);
//
// or, for full control, build options and call the runner:
//
//   GitRunOptions o = default_git_options();     // 120 s, or none inside run_exclusive
//   o.stdin_data = patch_bytes;                   // absent: the child reads /dev/null
//   o.env.emplace_back("GIT_INDEX_FILE", tmp);    // applied last, in order
//   o.accept_exit_codes = {0, 1};                 // which exit codes count as success
//   o.on_stdout = [&](std::string_view piece) {}; // optional: take stdout as it arrives
//   ExecResult<GitRawOutput> r = spawn_git(repo_path, args, o);  // byte-exact stdout
//   if (!r) GitCommandError e = classify_git_failure(std::move(r).error());
//
// `GitOutput::out` is stdout decoded as UTF-8 with invalid sequences replaced by U+FFFD;
// `GitRawOutput::out` holds the exact bytes (patches, blobs). Standard error is always lossy text.
//
// Guarantees of every run: the Git program is the one resolved once per process, always an
// absolute path (nothing in a repository can supply it); the child starts in a session and process
// group of its own, with stdin from /dev/null unless input is given, and inherits no descriptor but
// 0, 1 and 2; repository-redirecting variables inherited by this process (GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE, ...) never reach it unless the caller sets them in `env`; a time-out, an output
// cap or a cancel kills the whole process group; a grandchild that keeps a pipe open after Git
// has exited cannot hang the run; a child that dies early cannot kill this process with SIGPIPE.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/error.h"
#include "src/git/process/result.h"

namespace lb {

// ---- Locating Git ----

enum class GitSource : std::uint8_t {
    Env,   // LARCHBOW_GIT_PATH
    App,   // a Git that comes with the application (LARCHBOW_BUNDLED_GIT_ROOT or beside the program)
    Path,  // found on PATH
};

struct GitExecutable {
    // Absolute, except when no Git was found anywhere: then exactly "git", and every run fails
    // with the not-found text instead of letting a relative name resolve inside a repository.
    std::filesystem::path path;
    GitSource source = GitSource::Path;
};

// Resolves afresh: LARCHBOW_GIT_PATH (an executable regular file; "git" alone is ignored), then
// <LARCHBOW_BUNDLED_GIT_ROOT>/bin/git, then <dir of this program>/resources/git/bin/git,
// <dir>/git/bin/git, <dir>/../Resources/git/bin/git, then the absolute entries of PATH.
GitExecutable resolve_git_executable();
// The process-wide Git, resolved on first use and never again.
const GitExecutable& git_executable();
// The candidate program paths of a Git root folder.
std::vector<std::filesystem::path> app_git_candidates(const std::filesystem::path& root);
// The root of a program path <root>/bin/git, or nothing.
std::optional<std::filesystem::path> app_git_root(const std::filesystem::path& git);
// The variables a Git that comes with the application needs (GIT_EXEC_PATH, GIT_TEMPLATE_DIR,
// PATH), given the application's own PATH; empty unless `source` is App.
std::vector<std::pair<std::string, std::string>> app_git_env(const std::filesystem::path& git,
                                                             GitSource source, const char* app_path);

// ---- Running Git ----

inline constexpr std::size_t kMaxGitOutput = 52'428'800;  // per stream
inline constexpr std::chrono::seconds kDefaultGitTimeout{120};
inline constexpr std::chrono::seconds kNetworkGitTimeout{300};

using GitEnv = std::vector<std::pair<std::string, std::string>>;

struct GitRunOptions {
    std::filesystem::path git;
    GitSource git_source = GitSource::Path;
    // Limit of the whole run; none runs as long as it takes.
    std::optional<std::chrono::milliseconds> timeout = kDefaultGitTimeout;
    std::size_t max_output = kMaxGitOutput;
    // Set after the fixed variables, in order; a later pair replaces an earlier one.
    GitEnv env;
    // Bytes written to the child's stdin, which is then closed; absent means /dev/null.
    std::optional<std::string> stdin_data;
    // Exit codes that count as success.
    std::vector<int> accept_exit_codes = {0};
    // Requesting a stop kills the child's process group and fails the run with Io (ECANCELED).
    std::stop_token cancel;
    // When set, stdout is handed over piece by piece as it arrives, in order, instead of being
    // kept (the result's `out` is then empty), so that a reader can take a large output apart
    // without ever holding it whole. A piece is valid only during the call, which runs on the
    // calling thread. `max_output` still counts every byte.
    std::function<void(std::string_view)> on_stdout;
};

// 120 s, or no limit while the calling thread runs an exclusive command's body (RepoLockScope).
GitRunOptions default_git_options();
// Always 300 s (fetch).
GitRunOptions network_git_options();

// Result of a run that keeps stdout byte for byte.
struct GitRawOutput {
    std::string out;  // bytes, exactly as written
    std::string err;  // lossy UTF-8
    std::optional<int> exit_code;
};

// Result of a text run.
struct GitOutput {
    std::string out;  // lossy UTF-8
    std::string err;  // lossy UTF-8
    std::optional<int> exit_code;
};

struct GitExecError {
    enum class Kind : std::uint8_t {
        Other,    // message: not found, an output cap passed, input writer failed
        Timeout,  // timeout_secs
        Failed,   // message "git {} failed", stderr, exit_code (absent when killed by a signal)
        Io,       // message: the system error's text; sys_errno
    };
    Kind kind = Kind::Io;
    std::string message;
    std::uint64_t timeout_secs = 0;
    std::string stderr_text;
    std::optional<int> exit_code;
    int sys_errno = 0;
};

template <class T>
using ExecResult = Expected<T, GitExecError>;

// The subcommand of an argument list (first non-option, skipping the value after "-c"), or empty.
std::string_view git_subcommand(const std::vector<std::string>& args);

// The run itself. `args` exclude the program name.
ExecResult<GitRawOutput> spawn_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                   const GitRunOptions& opts);
// spawn_git with stdout decoded as lossy UTF-8.
ExecResult<GitOutput> run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                              const GitRunOptions& opts);
// Default options, exit code 0 only.
ExecResult<GitOutput> run_git_output(const std::filesystem::path& cwd, const std::vector<std::string>& args);
// Default options with the given variables, exit code 0 only.
ExecResult<GitOutput> run_git_with_env(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                       GitEnv env);
// Default options, exit codes 0 and 1.
ExecResult<GitOutput> run_git_allow_exit_one(const std::filesystem::path& cwd,
                                             const std::vector<std::string>& args);
// Default options with variables and optional stdin, exit code 0 only, stdout as bytes.
ExecResult<GitRawOutput> run_git_bytes(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                       GitEnv env, std::optional<std::string> stdin_data);

// ---- Checked runs (the usual path of a command body) ----

// default_git_options, exit code 0 only; a failure is classified and carries `repo_id`.
Result<GitOutput> run_git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id);
// The same with options of the caller's (stdin, env, accepted codes, ...).
Result<GitOutput> run_git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id, const GitRunOptions& opts);
// Byte-exact stdout.
Result<GitRawOutput> run_git_checked_bytes(const std::filesystem::path& cwd,
                                           const std::vector<std::string>& args, std::string_view repo_id,
                                           const GitRunOptions& opts);

// Stages the given repository-relative paths ("add -f", the list on stdin, never on the command
// line). Folders among them are added without "-f", so that ignored files inside a folder (keys,
// .env) are not forced in; a file named explicitly is. An empty list still runs "add".
Result<void> add_paths(const std::filesystem::path& cwd, const std::vector<std::string>& paths,
                       std::string_view repo_id);

}  // namespace lb
