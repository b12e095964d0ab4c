/*
 * Ties each command name to its function, pairing repository operations that take a path with the
 * check that prepares their arguments.
 */
#include "src/git/command/repo_command.h"
#include "src/git/files/files.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Write and delete change the working tree, hence Exclusive; the template search only reads files.
constexpr CommandRow kRows[] = {
    repo_command<read_repo_file, check_file_content>("fs_read_repo_file", QueueRule::Read),
    repo_command<write_repo_file, check_file_write>("fs_write_repo_file", QueueRule::Exclusive),
    repo_command<delete_repo_file, check_file_delete>("fs_delete_repo_file", QueueRule::Exclusive),
    repo_command<read_blob, check_blob>("git_read_blob", QueueRule::Read),
    repo_command<pr_templates>("repo_pr_templates", QueueRule::None),
    command<scan_repos>("fs_scan_repos", CommandMode::Async, "rootPath"),
    command<repo_paths_exist>("fs_repo_paths_exist", CommandMode::Async, "paths"),
};

}  // namespace

// The span stays valid after return because kRows has static storage.
std::span<const CommandRow> git_files_commands() {
    return kRows;
}

}  // namespace lb
