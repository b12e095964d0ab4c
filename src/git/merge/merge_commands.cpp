// The rows of the merge area, and the abort and continue commands around their bodies.
#include "src/git/command/repo_command.h"
#include "src/git/merge/merge_commands.h"
#include "src/git/process/guard.h"

#include "src/git/merge/conflict_ops.h"
#include "src/git/merge/external_tools.h"
#include "src/lib/command.h"

namespace lb {

namespace {


// Binds each command name to the function that runs it, to a check where one is listed, and to a
// queue rule. Listing conflicts is a read, while the commands that change the repository are
// exclusive, as is the merge tool, which holds the queue until it ends. The diff tool takes no
// queue rule, so a tool left open doesn't hold up other commands.
constexpr CommandRow kRows[] = {
    repo_command<list_conflicts>("git_conflicts", QueueRule::Read),
    repo_command<merge_branch, check_merge>("git_merge", QueueRule::Exclusive),
    repo_command<merge_abort, check_merge_abort>("git_merge_abort", QueueRule::Exclusive),
    repo_command<merge_continue>("git_merge_continue", QueueRule::Exclusive),
    repo_command<accept_ours, check_conflict_side>("git_checkout_ours", QueueRule::Exclusive),
    repo_command<accept_theirs, check_conflict_side>("git_checkout_theirs", QueueRule::Exclusive),
    repo_command<reset_branch, check_reset>("git_reset", QueueRule::Exclusive),
    repo_command<cherry_pick_commit, check_pick>("git_cherry_pick", QueueRule::Exclusive),
    repo_command<revert_commit, check_pick>("git_revert", QueueRule::Exclusive),
    repo_command<open_merge_tool, check_open_merge_tool>("git_open_merge_tool", QueueRule::Exclusive),
    repo_command<open_diff_tool, check_open_diff_tool>("git_open_diff_tool", QueueRule::None),
};

}  // namespace

Result<Prepared<MergeAbortRequest>> check_merge_abort(App& app, const MergeAbortRequest& req) {
    // Checked before anything else, an unknown repository included.
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    // The request itself becomes the prepared arguments, as abort has no values to convert.
    return in_repo<MergeAbortRequest>(app, req.repo_id, req);
}

// Ignores the request: confirmation is tested only in check_merge_abort, so a direct call aborts
// without it.
Result<OkResponse> merge_abort(const RepoHandle& repo, MergeAbortRequest) {
    return abort_conflicted_operation(repo);
}

Result<ContinueResponse> merge_continue(const RepoHandle& repo, const RepoIdOnlyRequest&) {
    return continue_conflicted_operation(repo);
}

// The span views a constant array with static storage, so it stays valid after the return, and its
// length follows the table.
std::span<const CommandRow> git_merge_commands() {
    return kRows;
}

}  // namespace lb
