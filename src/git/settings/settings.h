#pragma once
// The repository settings: hooks and the hooks path, the managed commit template, maintenance,
// Git LFS and GPG commit signing. Rows: settings_commands.cpp.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_settings.h"
#include "records/requests_repo.h"
#include "records/requests_settings.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"
#include "src/git/process/runner.h"

namespace lb {

class App;

// ---- Hooks ----

// The hooks this program shows and renames; no other file of a hooks folder is ever touched.
inline constexpr std::array<std::string_view, 19> kKnownHookNames = {
    "applypatch-msg",     "pre-applypatch",    "post-applypatch",
    "pre-commit",         "pre-merge-commit",  "prepare-commit-msg",
    "commit-msg",         "post-commit",       "pre-rebase",
    "post-checkout",      "post-merge",        "pre-push",
    "post-rewrite",       "pre-auto-gc",       "reference-transaction",
    "push-to-checkout",   "post-index-change", "fsmonitor-watchman",
    "sendemail-validate",
};
// A turned-off hook N is the file N + this suffix, in the same folder.
inline constexpr std::string_view kDisabledHookSuffix = ".larchbow-disabled";

struct HookToggle {
    std::string_view name;  // one of kKnownHookNames
    bool enable = false;
};

// A path Git printed (or a configured one), less its line end: taken as written, since white space
// at an end belongs to a file's name; kept when absolute, else below `repo`.
std::filesystem::path resolve_repo_relative_path(const std::filesystem::path& repo, std::string_view text);
// The known hooks of `dir` that Git would run (enabled) or that a rename would bring back
// (disabled), sorted by name. A hook is a file that is not a folder (links followed) and that this
// process may execute, as Git requires before running it.
std::vector<HookInfo> list_known_hooks(const std::filesystem::path& dir);
// Whether the canonical `hooks_dir` lies below the canonical `repo` with no ".git" component.
bool hooks_inside_worktree(const std::filesystem::path& hooks_dir, const std::filesystem::path& repo);

Result<RepoHooksResponse> list_hooks(const RepoHandle& repo, const RepoRequest& req);
Result<Prepared<HookToggle>> check_hook_toggle(App& app, const HookToggleRequest& req);
Result<OkResponse> toggle_hook(const RepoHandle& repo, HookToggle toggle);
// The trimmed path to set, or none to clear the setting.
Result<Prepared<std::optional<std::string>>> check_hooks_path(App& app, const HooksPathRequest& req);
Result<OkResponse> set_hooks_path(const RepoHandle& repo, std::optional<std::string> path);

// ---- Commit template and maintenance ----

Result<CommitTemplateResponse> get_commit_template(const RepoHandle& repo, const RepoRequest& req);
Result<OkResponse> set_commit_template(const RepoHandle& repo, const CommitTemplateSetRequest& req);
Result<OkResponse> run_maintenance(const RepoHandle& repo, const RepoRequest& req);

// ---- Git LFS ----

// Git LFS's arguments: action, "--", the pattern as sent; or the error text: "Pattern must not be empty" (white
// space alone too), "Pattern must not contain control characters", the dash guard's error record
// as JSON, or for track one of a pattern Git would read otherwise than asked once Git LFS has
// written it.
Expected<GitArgs, ErrorText> validate_lfs_pattern(Lit action, std::string_view pattern);
// The version Git LFS reports in the output of "lfs version".
std::string lfs_version_text(std::string_view out);
// The first token of every line of a .gitattributes text that routes files through LFS.
std::vector<std::string> collect_lfs_patterns(std::string_view gitattributes);
// The first token of `line` as Git reads an attributes line: separated by a space, a tab, a
// carriage return or a line feed; white space of any other kind belongs to the token.
std::optional<std::string> first_token(std::string_view line);
// The files of "lfs ls-files" output ("<oid> <mark> <path>" lines), each path as printed.
std::vector<LfsFile> parse_lfs_files(std::string_view out);
std::optional<LfsFile> parse_lfs_file_line(std::string_view line);

// Without Git LFS (Git knows no "lfs" command) the probe answers "not installed" and the listing
// none; any other failed run is the error, in Git's or Git LFS's words.
TextResult<LfsEnvResponse> lfs_env(const RepoHandle& repo);
TextResult<void> lfs_install(const RepoHandle& repo);
TextResult<std::vector<LfsFile>> lfs_ls_files(const RepoHandle& repo);
// Runs a Git LFS action (install, or a checked track or untrack list); `action` names it in texts.
// Without Git LFS installed it fails as a program that cannot be started.
TextResult<void> lfs_action(const RepoHandle& repo, GitArgs args, Lit action);

// ---- GPG ----

// The secret keys of gpg's colon listing, one per key, in the order of their first user id.
std::vector<GpgKey> parse_gpg_keys(std::string_view listing);
// The arguments of the listing run.
std::vector<std::string> gpg_list_args();
TextResult<std::vector<GpgKey>> list_gpg_keys();
TextResult<void> set_signing_key(const RepoHandle& repo, std::string_view key, bool enabled);

// ---- Running Git ----

// A call whose every exit code is a result for the caller to judge: it fails only when Git could
// not be run or finished (not found, the time limit, the output cap).
GitCall any_exit_call(GitArgs args);
// A removal of every value of a key: done also when there was none; any other failure is one.
GitCall clear_setting_call(GitArgs args);

// ---- Argument lists ----

GitArgs local_hooks_path_args();
// "config --local -- core.hooksPath <path>" with the trimmed path as the user gave it.
GitArgs set_hooks_path_args(std::string_view path);
GitArgs unset_hooks_path_args();
GitArgs configured_template_args();
GitArgs set_template_args(const ProgramArg& file);
GitArgs unset_template_args();
GitArgs maintenance_args();
GitArgs signing_key_args(std::string_view key);
GitArgs gpgsign_on_args();
GitArgs gpgsign_off_args();

}  // namespace lb
