// The rows of the history composer.
#include "src/git/composer/composer.h"
#include "src/git/command/repo_command.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Commands that move references or rewrite the index must not overlap, since each checks the
// repository's state before changing it. The pending listing is the one Read row: it only lists
// references and resolves each run's "done" mark.
constexpr CommandRow kRows[] = {
    repo_command<composer_begin>("git_composer_begin", QueueRule::Exclusive),
    repo_command<composer_plan_trees>("git_composer_plan_trees", QueueRule::Exclusive),
    repo_command<composer_apply_card>("git_composer_apply_card", QueueRule::Exclusive),
    repo_command<composer_finish>("git_composer_finish", QueueRule::Exclusive),
    repo_command<composer_keep>("git_composer_keep", QueueRule::Exclusive),
    repo_command<composer_discard>("git_composer_discard", QueueRule::Exclusive),
    repo_command<composer_restore>("git_composer_restore", QueueRule::Exclusive),
    repo_command<composer_pending>("git_composer_pending", QueueRule::Read),
};

}  // namespace

// The span views a static array, so it stays valid after the return.
std::span<const CommandRow> git_composer_commands() {
    return kRows;
}

}  // namespace lb
