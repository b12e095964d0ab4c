// The rows of history. The log only reads; every history tool holds the repository's queue for its
// whole run.
#include "src/git/command/repo_command.h"
#include "src/git/history/history_commands.h"

#include "src/lib/command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    repo_command<read_log, check_log>("git_log", QueueRule::Read),
    repo_command<read_file_log, check_log_file>("git_log_file", QueueRule::Read),
    repo_command<run_commit_search, check_search>("git_search", QueueRule::Exclusive),
    repo_command<run_blame, check_blame>("git_blame", QueueRule::Exclusive),
    repo_command<read_reflog>("git_reflog", QueueRule::Exclusive),
    repo_command<bisect_start, check_bisect_start>("git_bisect_start", QueueRule::Exclusive),
    repo_command<bisect_good, check_bisect_mark>("git_bisect_good", QueueRule::Exclusive),
    repo_command<bisect_bad, check_bisect_mark>("git_bisect_bad", QueueRule::Exclusive),
    repo_command<bisect_skip>("git_bisect_skip", QueueRule::Exclusive),
    repo_command<bisect_reset>("git_bisect_reset", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_history_commands() {
    return kRows;
}

}  // namespace lb
