// The rows of the rebase area.
#include "src/git/command/repo_command.h"
#include "src/git/rebase/rebase.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Each check prepares the type its partner takes: InteractiveArgs for the interactive rebase, the
// request itself for the abort.
constexpr CommandRow kRows[] = {
    repo_command<rebase_branch, check_rebase>("git_rebase", QueueRule::Exclusive),
    repo_command<rebase_interactive, check_rebase_interactive>("git_rebase_interactive",
                                                               QueueRule::Exclusive),
    repo_command<rebase_abort, check_rebase_abort>("git_rebase_abort", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_rebase_commands() {
    // The span takes its length from the array, so a new row needs no change here.
    return kRows;
}

}  // namespace lb
