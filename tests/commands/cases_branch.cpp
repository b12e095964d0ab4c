#include "tests/commands/command_cases.h"

namespace lb::test {

std::vector<CommandCase> branch_cases() {
    return {};
}

}  // namespace lb::test
