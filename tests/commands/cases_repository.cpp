#include "tests/commands/command_cases.h"

namespace lb::test {

std::vector<CommandCase> repository_cases() {
    return {
        {"git_status",
         [](CaseContext& c) {
             c.repo().write("b.txt", "b\n");
             return c.req();
         },
         R"({"repo_id": "string", "branch": "string",
             "files": [{"path": "string", "old_path?": "string", "status": "string", "staged": "bool"}]})"},
    };
}

}  // namespace lb::test
