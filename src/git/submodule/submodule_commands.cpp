// The rows of the submodule area.
#include "src/git/command/repo_command.h"
#include "src/git/submodule/submodule.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Binds command names to the submodule functions. The listing takes its request directly, while
// the others name a check whose Prepared arguments match what the operation takes. Every row, the
// listing included, queues as Exclusive.
constexpr CommandRow kRows[] = {
    repo_command<list_submodules>("git_submodule_list", QueueRule::Exclusive),
    repo_command<init_submodule, check_submodule_path>("git_submodule_init", QueueRule::Exclusive),
    repo_command<update_submodule, check_submodule_path>("git_submodule_update", QueueRule::Exclusive),
    repo_command<sync_submodule, check_submodule_path>("git_submodule_sync", QueueRule::Exclusive),
    repo_command<add_submodule, check_submodule_add>("git_submodule_add", QueueRule::Exclusive),
    repo_command<remove_submodule, check_submodule_remove>("git_submodule_remove", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_submodule_commands() {
    // The span copies nothing; it stays valid because kRows has static storage.
    return kRows;
}

}  // namespace lb
