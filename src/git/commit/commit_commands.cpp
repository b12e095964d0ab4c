// The rows of the commit area.
#include "src/git/commit/commit_commands.h"

#include "src/lib/command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    repo_command<make_commit, check_commit>("git_commit", QueueRule::Exclusive),
    repo_command<read_log, check_log>("git_log", QueueRule::Read),
    repo_command<read_file_log, check_log_file>("git_log_file", QueueRule::Read),
};

}  // namespace

std::span<const CommandRow> git_commit_commands() {
    return kRows;
}

}  // namespace lb
