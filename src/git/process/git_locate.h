#pragma once
// Locating Git. Command code runs Git through runner.h; the spawning itself is private to the
// process layer (spawn.h), and what a run can fail with is in run_error.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lb {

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
// PATH: git_first_path), given the application's own PATH; empty unless `source` is App.
std::vector<std::pair<std::string, std::string>> app_git_env(const std::filesystem::path& git,
                                                             GitSource source, const char* app_path);
// A search path that finds `git`'s own folder first, then the absolute entries of `app_path` (an
// empty or relative entry would search whatever folder a child runs in: the repository).
std::string git_first_path(const std::filesystem::path& git, const char* app_path);

}  // namespace lb
