#pragma once
// Answers of the commit command and of the history commands.
#include <string>
#include <vector>

#include "records/answers_commit.h"

namespace lb {

// The answer of git_commit: the commit just made.
struct CommitResponse {
    std::string repo_id;
    CommitInfo commit;
};

// The answer of git_log and git_log_file.
struct CommitListResponse {
    std::string repo_id;
    std::vector<CommitInfo> commits;
};

std::string encode(const CommitResponse& r);
std::string encode(const CommitListResponse& r);

}  // namespace lb
