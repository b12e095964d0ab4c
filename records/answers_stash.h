#pragma once
// The answer of `git_stash_list`: the stash entries in Git's order, newest ("stash@{0}") first.
#include <string>
#include <vector>

#include "records/answers_commit.h"

namespace lb {

struct StashListResponse {
    std::string repo_id;
    std::vector<StashEntry> stashes;
};

std::string encode(const StashListResponse& r);

}  // namespace lb
