// The rows of the commit area.
#include "src/git/command/repo_command.h"
#include "src/git/commit/commit_commands.h"

#include "src/lib/command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    repo_command<make_commit, check_commit>("git_commit", QueueRule::Exclusive),
};

}  // namespace

std::span<const CommandRow> git_commit_commands() {
    return kRows;
}

}  // namespace lb
