// The rows of the repository settings. The LFS and signing-key commands take their arguments as
// top-level keys ("repoId", "pattern", "key", "enabled") and answer plain texts, except that a
// repository lookup, a dash guard or a NUL in an argument fails with the error record's JSON text.
#include "src/git/settings/settings.h"
#include "src/lib/command.h"
#include "src/git/command/repo_command.h"

namespace lb {

namespace {

// The repository of a call's "repoId"; when there is none the lookup's error is answered.
std::optional<RepoHandle> repo_of(Invocation& inv, std::string_view repo_id) {
    // The error is answered here, so a caller that gets none back must return without replying
    // again.
    auto repo = resolve_repo(*inv.app, repo_id);
    if (!repo) {
        fail(inv, std::move(repo).error());
        return std::nullopt;
    }
    return std::move(*repo);
}

// One body for the LFS commands that take nothing but a repository: Op is the function that does
// the work, and the row supplies the queue rule, so lfs_env and lfs_install share this code under
// different rules.
template <auto Op>
void lfs_body(const CommandRow& row, Invocation&& inv) {
    std::string repo_id;
    if (!decode_arg<GitCommandError>(inv, repo_id, "repoId")) return;
    auto repo = repo_of(inv, repo_id);
    if (!repo) return;
    answer_queued(row.queue, std::move(*repo), std::move(inv.reply), [](const RepoHandle& r) { return Op(r); });
}

// Track picks the action's name at compile time; the rest is the same for both commands. A
// successful check yields the complete argument list, so the raw pattern isn't used after it.
template <bool Track>
void lfs_pattern_body(const CommandRow& row, Invocation&& inv) {
    constexpr Lit kAction = Track ? Lit("track") : Lit("untrack");
    std::string repo_id, pattern;
    if (!decode_arg<GitCommandError>(inv, repo_id, "repoId") ||
        !decode_arg<GitCommandError>(inv, pattern, "pattern"))
        return;
    // The pattern is judged before the repository is looked up.
    auto args = validate_lfs_pattern(kAction, pattern);
    if (!args) return inv.reply.err(std::move(args).error().text);
    auto repo = repo_of(inv, repo_id);
    if (!repo) return;
    // The closure owns the argument list, because the locals end with this body. It is mutable and
    // moves the list out, so it can do its work only once.
    answer_queued(row.queue, std::move(*repo), std::move(inv.reply),
                  [args = std::move(*args), action = kAction](const RepoHandle& r) mutable {
                      return lfs_action(r, std::move(args), action);
                  });
}

// The closure keeps its own copy of the key, since set_signing_key takes just a view of it. The
// closure's string must outlive that call.
void signing_key_body(const CommandRow& row, Invocation&& inv) {
    std::string repo_id, key;
    bool enabled = false;
    if (!decode_arg<GitCommandError>(inv, repo_id, "repoId") ||
        !decode_arg<GitCommandError>(inv, key, "key") ||
        !decode_arg<GitCommandError>(inv, enabled, "enabled"))
        return;
    auto repo = repo_of(inv, repo_id);
    if (!repo) return;
    answer_queued(row.queue, std::move(*repo), std::move(inv.reply),
                  [key = std::move(key), enabled](const RepoHandle& r) { return set_signing_key(r, key, enabled); });
}

// The names and types in these shapes must stay in step with what the bodies above decode.
constexpr ArgumentShape kLfsArgs[] = {{"repoId", argument_type<std::string>}};
constexpr ArgumentShape kLfsPatternArgs[] = {{"repoId", argument_type<std::string>},
                                             {"pattern", argument_type<std::string>}};
constexpr ArgumentShape kSigningKeyArgs[] = {{"repoId", argument_type<std::string>},
                                             {"key", argument_type<std::string>},
                                             {"enabled", argument_type<bool>}};

// Rows that only read a repository use QueueRule::None, and those that change one use Exclusive;
// listing the GPG keys concerns no repository and names no rule. Where a row has two functions,
// the second checks the request and prepares the value that the first receives: check_hook_toggle
// makes the HookToggle that toggle_hook takes.
constexpr CommandRow kRows[] = {
    repo_command<list_hooks>("git_repo_hooks", QueueRule::None),
    repo_command<toggle_hook, check_hook_toggle>("git_repo_hook_toggle", QueueRule::Exclusive),
    repo_command<set_hooks_path, check_hooks_path>("git_repo_set_hooks_path", QueueRule::Exclusive),
    repo_command<get_commit_template>("git_commit_template_get", QueueRule::None),
    repo_command<set_commit_template>("git_commit_template_set", QueueRule::Exclusive),
    repo_command<run_maintenance>("git_maintenance_run", QueueRule::Exclusive),
    raw_command<lfs_body<lfs_env>>("git_lfs_env", CommandMode::Async, kLfsArgs, QueueRule::None),
    raw_command<lfs_body<lfs_install>>("git_lfs_install", CommandMode::Async, kLfsArgs, QueueRule::Exclusive),
    raw_command<lfs_body<lfs_ls_files>>("git_lfs_ls_files", CommandMode::Async, kLfsArgs, QueueRule::None),
    raw_command<lfs_pattern_body<true>>("git_lfs_track", CommandMode::Async, kLfsPatternArgs,
                                        QueueRule::Exclusive),
    raw_command<lfs_pattern_body<false>>("git_lfs_untrack", CommandMode::Async, kLfsPatternArgs,
                                         QueueRule::Exclusive),
    command<list_gpg_keys>("git_gpg_list_keys", CommandMode::AsyncNoInput),
    raw_command<signing_key_body>("git_gpg_set_signing_key", CommandMode::Async, kSigningKeyArgs,
                                  QueueRule::Exclusive),
};

}  // namespace

// Fills the accepted codes with 0 to 255, the whole range of a POSIX exit status. A successful run
// therefore says nothing about what Git decided, and the caller must look at the code itself.
GitCall any_exit_call(GitArgs args) {
    GitCall call{std::move(args)};
    call.accept.resize(256);
    for (int i = 0; i < 256; ++i) call.accept[static_cast<std::size_t>(i)] = i;
    return call;
}

// The assignment replaces the whole list of accepted codes, so the ordinary 0 has to be named
// along with the one for a missing value.
GitCall clear_setting_call(GitArgs args) {
    GitCall call{std::move(args)};
    call.accept = {0, kNothingToUnset};
    return call;
}

// The span points at the static table, so it stays valid for as long as the program runs.
std::span<const CommandRow> git_settings_commands() {
    return kRows;
}

}  // namespace lb
