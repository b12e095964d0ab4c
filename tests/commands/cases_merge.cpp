#include "tests/commands/command_cases.h"

namespace lb::test {

std::vector<CommandCase> merge_cases() {
    return {};
}

}  // namespace lb::test
