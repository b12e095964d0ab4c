#pragma once
// Locating Git, and what a run of it can fail with. Command code runs Git through runner.h; the
// spawning itself is private to the process layer (spawn.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.h"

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

// ---- Limits ----

inline constexpr std::size_t kMaxGitOutput = 52'428'800;  // per stream
inline constexpr std::chrono::seconds kDefaultGitTimeout{120};
inline constexpr std::chrono::seconds kNetworkGitTimeout{300};

using GitEnv = std::vector<std::pair<std::string, std::string>>;

// ---- Failures of a run ----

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

}  // namespace lb
