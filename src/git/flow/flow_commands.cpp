// The rows of the Git Flow area.
#include "src/git/command/repo_command.h"
#include "src/git/flow/flow.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Start and finish each name a check that turns the request into the arguments they take; status
// and init take the request itself.
constexpr CommandRow kRows[] = {
    repo_command<flow_status>("git_flow_status", QueueRule::None),
    repo_command<flow_init>("git_flow_init", QueueRule::Exclusive),
    repo_command<flow_start, check_flow_start>("git_flow_start", QueueRule::Exclusive),
    repo_command<flow_finish, check_flow_finish>("git_flow_finish", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_flow_commands() {
    // The span stays valid after the return because kRows has static storage.
    return kRows;
}

}  // namespace lb
