#pragma once
// Answers of the terminal commands.
#include <string>
#include <vector>

#include "records/events.h"

namespace lb {

// pty_spawn.
struct PtySpawnResponse {
    std::string session_id;
    std::string shell;  // as it stood in the attempt list
    std::vector<ShellEntry> available_shells;
};
std::string encode(const PtySpawnResponse& r);

}  // namespace lb
