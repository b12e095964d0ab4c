#pragma once
// Guards in front of every user value that becomes a Git argument or touches the disk. They run
// no Git and change nothing on disk; each fails with a GitCommandError (no git_stderr, no repo_id).
//
//   auto name = require_arg(req.name, "branch name");    // trimmed, non-empty, no leading "-"
//   if (!name) return fail(std::move(name).error());
//   auto rel = validate_repo_path(h.path, req.path);      // normalised, confined to the work tree
//   auto rels = validate_repo_paths(h.path, req.paths);
//   GitRunOptions o = default_git_options();
//   std::vector<std::string> args = {"restore", "--staged"};
//   pathspec_from_stdin(args, o, *rels);                  // never puts a path list on the command line
//
// Only "/" separates path components. A path is refused when it is absolute, climbs above the
// root, names a ".git" component (any letter case, trailing dots or blanks), is the root itself,
// or, once symbolic links are resolved, leads outside the work tree or into a ".git" folder. A
// link that can't be resolved (dangling, a loop) is refused: the guard fails closed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "src/git/process/executor.h"
#include "src/git/process/parsers.h"
#include "src/git/process/result.h"

namespace lb {

// `value` starting with "-": invalid_argument "{label} must not start with \"-\"". The empty
// value passes.
Result<void> reject_dash_prefixed(std::string_view value, std::string_view label);

// Removes Unicode white space at both ends (UTF-8).
inline std::string_view trim_ws(std::string_view s) {
    return trim_unicode(s);
}
// Trims; an empty result fails with invalid_argument "{label} must not be empty".
Result<std::string> require_non_empty(std::string_view value, std::string_view label);
// require_non_empty, then reject_dash_prefixed with the same label.
Result<std::string> require_arg(std::string_view value, std::string_view label);

// A folder offered for opening: invalid_path "path does not exist: {}", not_a_git_repo
// "not a git repository: {}" (a ".git" file passes as well as a folder).
Result<void> check_repo_path(const std::filesystem::path& p);

// A path relative to the work tree `repo`: the normalised relative path, components joined by "/".
// invalid_path: "path must not be empty", "path must not contain NUL", "path must not resolve to
// repo root"; path_outside_repo: "absolute path rejected: {}", "path escapes repo root: {}",
// "path inside .git is rejected: {}".
Result<std::string> validate_repo_path(const std::filesystem::path& repo, std::string_view rel);
// Each in order, the first failure wins; an empty list: invalid_path "paths must not be empty".
Result<std::vector<std::string>> validate_repo_paths(const std::filesystem::path& repo,
                                                     const std::vector<std::string>& rels);

// The nearest existing path among `p` and its ancestors (metadata following links), or nothing.
std::optional<std::filesystem::path> canonical_existing_ancestor(const std::filesystem::path& p);

// Appends "--pathspec-from-file=-" and "--pathspec-file-nul" to `args` and sets the NUL-separated
// list as the run's stdin. For the Git commands that take a pathspec file (add, checkout, commit,
// reset, restore, rm, stash push); `args` must not contain "--" followed by paths.
void pathspec_from_stdin(std::vector<std::string>& args, GitRunOptions& opts,
                         const std::vector<std::string>& paths);
// The list as NUL-terminated entries.
std::string nul_separated(const std::vector<std::string>& paths);

}  // namespace lb
