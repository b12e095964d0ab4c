/*
 * Binds each command name of the repository area to the function that answers it, and hands the
 * rows out as one read-only table. Rows that work on an open repository also state their queue
 * rule, and some name a check function whose prepared value is what the operation takes.
 */
#include "src/git/command/repo_command.h"
#include "src/git/repo/repo_commands.h"

#include "src/lib/command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    // Their failures are error records as texts, but for a broken registry lock (lifecycle.cpp).
    command<open_repo, GitCommandError>("repo_open"),
    command<activate_repo, GitCommandError>("repo_activate"),
    command<close_repo, GitCommandError>("repo_close"),
    repo_command<read_status>("git_status", QueueRule::Read),
    repo_command<stage_paths, check_stage>("git_stage", QueueRule::Exclusive),
    repo_command<unstage_paths, check_stage>("git_unstage", QueueRule::Exclusive),
    repo_command<discard_paths, check_discard>("git_discard", QueueRule::Exclusive),
    repo_command<set_identity>("git_set_identity", QueueRule::None),
    repo_command<get_config>("git_config_get", QueueRule::None),
    command<init_repo>("git_init"),
    command<clone_repo>("git_clone"),
};

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it.
std::span<const CommandRow> git_repo_commands() {
    return kRows;
}

}  // namespace lb
