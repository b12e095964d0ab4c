// The rows of the worktree area: linked worktrees and sparse checkout.
#include "src/git/command/repo_command.h"
#include "src/git/worktree/worktree.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// A row with two functions pairs an operation with the check that prepares its arguments:
// check_worktree_add yields the WorktreeAddArgs that add_worktree takes. A row with one function
// hands the request itself to the operation. The worktree listing is queued Exclusive like the
// changing commands; only the sparse status is a Read.
constexpr CommandRow kRows[] = {
    repo_command<list_worktrees>("git_worktree_list", QueueRule::Exclusive),
    repo_command<add_worktree, check_worktree_add>("git_worktree_add", QueueRule::Exclusive),
    repo_command<lock_worktree, check_worktree_lock>("git_worktree_lock", QueueRule::Exclusive),
    repo_command<remove_worktree, check_worktree_remove>("git_worktree_remove", QueueRule::Exclusive),
    repo_command<sparse_status>("git_sparse_checkout_status", QueueRule::Read),
    repo_command<sparse_set, check_sparse_set>("git_sparse_checkout_set", QueueRule::Exclusive),
    repo_command<sparse_action, check_sparse_action>("git_sparse_checkout_action", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_worktree_commands() {
    return kRows;
}

}  // namespace lb
