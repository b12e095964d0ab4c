/*
 * Ties each push-area command name to a check that validates the request and a function that then
 * runs Git with the arguments the check prepared.
 */
#include <span>

#include "src/git/command/repo_command.h"
#include "src/git/push/push_commands.h"
#include "src/lib/command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    repo_command<fetch, check_fetch>("git_fetch", QueueRule::Exclusive),
    repo_command<pull, check_pull>("git_pull", QueueRule::Exclusive),
    repo_command<push, check_push>("git_push", QueueRule::Exclusive),
    repo_command<tag_push, check_tag_push>("git_tag_push", QueueRule::Exclusive),
    repo_command<remote_branch_delete, check_remote_branch_delete>("git_remote_branch_delete",
                                                                   QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_push_commands() {
    // The array has static storage, so the span stays valid after the return.
    return kRows;
}

}  // namespace lb
