#include "tests/commands/command_cases.h"

namespace lb::test {

std::vector<CommandCase> system_cases() {
    return {};
}

}  // namespace lb::test
