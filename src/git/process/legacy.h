/*
 * Offers Git runs on plain string arguments, and guards that return plain strings, next to the
 * typed forms. A caller validates its values with the text guards, builds the argument list, then
 * picks a run form by two questions: whether it needs text or exact bytes, and whether it wants
 * the raw failure or one classified for a repository. The strings no longer show by their type
 * that they were checked, so they must be passed on unchanged.
 */
#pragma once
// TRANSITIONAL: the runner and guard forms of before the command shape, kept only until every
// area runs through run_git (runner.h) and the typed guards. Delete with the last include.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/spawn.h"
#include "src/git/process/text.h"

namespace lb {

// The result is a view into `s`, so it must not outlive that text.
inline std::string_view trim_ws(std::string_view s) {
    return trim_unicode(s);
}

// The default options with only the timeout changed, so a caller can adjust the rest.
GitRunOptions network_git_options();
ExecResult<GitOutput> run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                              const GitRunOptions& opts);
ExecResult<GitOutput> run_git_output(const std::filesystem::path& cwd, const std::vector<std::string>& args);
ExecResult<GitOutput> run_git_with_env(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                       GitEnv env);
ExecResult<GitOutput> run_git_allow_exit_one(const std::filesystem::path& cwd,
                                             const std::vector<std::string>& args);
// Standard output comes back without the UTF-8 repair that run_git does.
ExecResult<GitRawOutput> run_git_bytes(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                       GitEnv env, std::optional<std::string> stdin_data);
Result<GitOutput> run_git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id);
// `repo_id` only marks the error; the run itself happens in `cwd`.
Result<GitOutput> run_git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id, const GitRunOptions& opts);
Result<GitRawOutput> run_git_checked_bytes(const std::filesystem::path& cwd,
                                           const std::vector<std::string>& args, std::string_view repo_id,
                                           const GitRunOptions& opts);
Result<GitOutput> run_git_checked(const RepoHandle& h, const std::vector<std::string>& args);
Result<GitOutput> run_git_checked(const RepoHandle& h, const std::vector<std::string>& args,
                                  const GitRunOptions& opts);

// Changes both `args` and `opts`; call it before adding any "--".
void pathspec_from_stdin(std::vector<std::string>& args, GitRunOptions& opts,
                         const std::vector<std::string>& paths);

// The guards with plain text results.
Result<std::string> validate_repo_path_text(const std::filesystem::path& repo, std::string_view rel);
Result<std::vector<std::string>> validate_repo_paths_text(const std::filesystem::path& repo,
                                                          const std::vector<std::string>& rels);
// Fails on blank text and on a leading "-", with the same label in both messages.
Result<std::string> require_arg_text(std::string_view value, std::string_view label);

}  // namespace lb
