#include "tests/commands/command_cases.h"

namespace lb::test {

std::vector<CommandCase> history_tool_cases() {
    return {};
}

}  // namespace lb::test
