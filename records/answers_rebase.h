#pragma once
// The answer of `git_rebase_interactive`: `completed` is false while the rebase stands stopped
// part-way (at a conflict, an "edit" step or a failed "exec" line) and is left to continue or abort.
#include <string>

namespace lb {

struct RebaseInteractiveResponse {
    std::string repo_id;
    bool ok = true;
    bool completed = false;
};

std::string encode(const RebaseInteractiveResponse& r);

}  // namespace lb
