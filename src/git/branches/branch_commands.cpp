/*
 * Lists the branch, tag, reference and remote commands in one constant table and hands it out as a
 * span. Each row ties a command name to the function that runs it and to a queue rule, mostly with
 * a check that comes first: the check turns the raw request into prepared arguments, which the
 * operation then takes.
 */
#include "src/git/branches/branch_commands.h"
#include "src/git/command/repo_command.h"

#include "src/git/remotes/remote_commands.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// The listings take the request as it is and so name no check. Rows that change branches, tags,
// remotes or the checkout are Exclusive. A check's prepared type must match its operation's
// argument type.
constexpr CommandRow kRows[] = {
    repo_command<list_branches>("git_branch_list", QueueRule::Read),
    repo_command<create_branch, check_branch_create>("git_branch_create", QueueRule::Exclusive),
    repo_command<checkout, check_checkout>("git_checkout", QueueRule::Exclusive),
    repo_command<cleanup_candidates, check_cleanup_candidates>("git_branch_cleanup_candidates",
                                                               QueueRule::Read),
    repo_command<rename_branch, check_branch_rename>("git_branch_rename", QueueRule::Exclusive),
    repo_command<delete_branch, check_branch_delete>("git_branch_delete", QueueRule::Exclusive),
    repo_command<list_tags>("git_tag_list", QueueRule::Read),
    repo_command<create_tag, check_tag_create>("git_tag_create", QueueRule::Exclusive),
    repo_command<delete_tag, check_tag_delete>("git_tag_delete", QueueRule::Exclusive),
    repo_command<resolve_ref, check_resolve_ref>("git_resolve_ref", QueueRule::None),
    repo_command<list_remotes>("git_remote_list", QueueRule::Read),
    repo_command<add_remote, check_remote_add>("git_remote_add", QueueRule::Exclusive),
    repo_command<remove_remote, check_remote_remove>("git_remote_remove", QueueRule::Exclusive),
    repo_command<set_remote_url, check_remote_set_url>("git_remote_set_url", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_branches_commands() {
    return kRows;
}

}  // namespace lb
