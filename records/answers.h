#pragma once
// Answers shared by many commands.
#include <string>

namespace lb {

// The answer of commands that have nothing else to report.
struct OkResponse {
    std::string repo_id;
    bool ok = true;
};

std::string encode(const OkResponse& r);

}  // namespace lb
