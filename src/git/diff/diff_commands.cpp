/*
 * Binds each command name of the diff area to the function that carries it out, to a check
 * function where there is one, and to a queue rule. The two commands that apply a patch are
 * Exclusive; the others are Read.
 */
#include "src/git/command/repo_command.h"
#include "src/git/diff/diff_commands.h"

#include "src/lib/command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    repo_command<read_worktree_diff>("git_diff", QueueRule::Read),
    repo_command<read_file_diff, check_diff_file>("git_diff_file", QueueRule::Read),
    repo_command<apply_lines, check_apply_lines>("git_apply_lines", QueueRule::Exclusive),
    repo_command<list_commit_files, check_commit_files>("git_show_commit_files", QueueRule::Read),
    repo_command<diff_commit_file, check_commit_file>("git_diff_commit_file", QueueRule::Read),
    repo_command<create_patch>("git_create_patch", QueueRule::Read),
    repo_command<apply_patch, check_apply_patch>("git_apply_patch", QueueRule::Exclusive),
    repo_command<diff_branches, check_diff_branches>("git_diff_branches", QueueRule::Read),
};

}  // namespace

// The span points into a table with static storage, so callers may keep it.
std::span<const CommandRow> git_diff_commands() {
    return kRows;
}

}  // namespace lb
