#include "tests/commands/command_cases.h"

namespace lb::test {

std::vector<CommandCase> composer_and_worktree_cases() {
    return {};
}

}  // namespace lb::test
