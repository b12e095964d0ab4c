// The command that lists safety backups.
#include "src/git/backup/backup_list.h"
#include "src/git/command/repo_command.h"

namespace lb {

namespace {

constexpr CommandRow kRows[] = {
    repo_command<read_backup_list>("git_backup_list", QueueRule::Read),
};

}  // namespace

std::span<const CommandRow> git_backup_commands() {
    return kRows;
}

}  // namespace lb
