/*
 * Runs Git from plain argument lists, with each run ending in spawn_git. The text forms go through
 * run_git, which makes standard output valid UTF-8, while the bytes forms skip that step. The
 * checked forms also classify a failure and attach the repository's id; the others hand the raw
 * failure to the caller. The last functions call the typed guards and unwrap their results into
 * strings.
 */
#include "src/git/process/legacy.h"

#include "records/json_writer.h"

namespace lb {

namespace fs = std::filesystem;

GitRunOptions network_git_options() {
    GitRunOptions o = default_git_options();
    o.timeout = kNetworkGitTimeout;
    return o;
}

ExecResult<GitOutput> run_git(const fs::path& cwd, const std::vector<std::string>& args,
                              const GitRunOptions& opts) {
    auto raw = spawn_git(cwd, args, opts);
    if (!raw) return std::move(raw).error();
    GitOutput o;
    // Valid output is moved untouched; otherwise it is a sanitized copy that may differ from what
    // Git wrote. A caller that needs exact bytes has to use a bytes form.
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
    // Some Git commands answer with exit code 1, as `git diff --exit-code` does when there are
    // differences. The caller reads exit_code to tell the two answers apart.
    o.accept_exit_codes = {0, 1};
    return run_git(cwd, args, o);
}

// Calls spawn_git directly, so blobs and file names that aren't UTF-8 come back unchanged.
ExecResult<GitRawOutput> run_git_bytes(const fs::path& cwd, const std::vector<std::string>& args, GitEnv env,
                                       std::optional<std::string> stdin_data) {
    GitRunOptions o = default_git_options();
    o.env = std::move(env);
    o.stdin_data = std::move(stdin_data);
    return spawn_git(cwd, args, o);
}

Result<GitOutput> run_git_checked(const fs::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id) {
    return run_git_checked(cwd, args, repo_id, default_git_options());
}

Result<GitOutput> run_git_checked(const fs::path& cwd, const std::vector<std::string>& args,
                                  std::string_view repo_id, const GitRunOptions& opts) {
    auto r = run_git(cwd, args, opts);
    // Classified first, then marked with the repository's id, so the caller gets a finished error.
    if (!r) return with_repo_id(classify_git_failure(std::move(r).error()), repo_id);
    return std::move(*r);
}

Result<GitRawOutput> run_git_checked_bytes(const fs::path& cwd, const std::vector<std::string>& args,
                                           std::string_view repo_id, const GitRunOptions& opts) {
    auto r = spawn_git(cwd, args, opts);
    if (!r) return with_repo_id(classify_git_failure(std::move(r).error()), repo_id);
    return std::move(*r);
}

Result<GitOutput> run_git_checked(const RepoHandle& h, const std::vector<std::string>& args) {
    return run_git_checked(h.path, args, h.repo_id);
}

Result<GitOutput> run_git_checked(const RepoHandle& h, const std::vector<std::string>& args,
                                  const GitRunOptions& opts) {
    return run_git_checked(h.path, args, h.repo_id, opts);
}

// Paths on standard input don't count against the system's limit on argument length, and NUL
// separators let a name hold a newline. `args` must not contain "--" yet, or Git would take these
// options for paths. Any stdin_data already in `opts` is replaced, and both objects must go to the
// same run.
void pathspec_from_stdin(std::vector<std::string>& args, GitRunOptions& opts,
                         const std::vector<std::string>& paths) {
    args.emplace_back("--pathspec-from-file=-");
    args.emplace_back("--pathspec-file-nul");
    opts.stdin_data = nul_separated(paths);
}

Result<std::string> validate_repo_path_text(const fs::path& repo, std::string_view rel) {
    auto r = validate_repo_path(repo, rel);
    if (!r) return std::move(r).error();
    return std::move(*r).str();
}

Result<std::vector<std::string>> validate_repo_paths_text(const fs::path& repo,
                                                          const std::vector<std::string>& rels) {
    auto r = validate_repo_paths(repo, rels);
    if (!r) return std::move(r).error();
    std::vector<std::string> out;
    // Moves each text out of its RepoPath, in the order given.
    for (auto& p : *r) out.push_back(std::move(p).str());
    return out;
}

Result<std::string> require_arg_text(std::string_view value, std::string_view label) {
    auto r = require_arg(value, label);
    if (!r) return std::move(r).error();
    return std::move(*r).str();
}

}  // namespace lb
