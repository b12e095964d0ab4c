// The rows of the stash area.
#include "src/git/command/repo_command.h"
#include "src/git/stash/stash.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Only the listing is queued as Read, since the others change the stash list or work tree. Save
// and drop also name the check that turns their request into arguments.
constexpr CommandRow kRows[] = {
    repo_command<list_stashes>("git_stash_list", QueueRule::Read),
    repo_command<save_stash, check_stash_save>("git_stash_save", QueueRule::Exclusive),
    repo_command<apply_stash>("git_stash_apply", QueueRule::Exclusive),
    repo_command<pop_stash>("git_stash_pop", QueueRule::Exclusive),
    repo_command<drop_stash, check_stash_drop>("git_stash_drop", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_stash_commands() {
    // The table has static storage, so the returned span stays valid.
    return kRows;
}

}  // namespace lb
