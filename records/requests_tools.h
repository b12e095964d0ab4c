#pragma once
// Request records: The external merge and diff tools.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

#include "records/request_enum.h"

namespace lb {

#define LB_MERGE_TOOL_MODE_VARIANTS(V) V(git_mergetool, "git_mergetool") V(custom, "custom")
LB_REQUEST_ENUM(MergeToolMode, LB_MERGE_TOOL_MODE_VARIANTS)
#define LB_DIFF_SOURCE_VARIANTS(V) V(unstaged, "unstaged") V(staged, "staged") V(commit, "commit")
LB_REQUEST_ENUM(DiffSource, LB_DIFF_SOURCE_VARIANTS)
#define LB_DIFF_TOOL_MODE_VARIANTS(V) V(git_difftool, "git_difftool") V(custom, "custom")
LB_REQUEST_ENUM(DiffToolMode, LB_DIFF_TOOL_MODE_VARIANTS)

// git_open_merge_tool
struct OpenMergeToolRequest {
    std::string repo_id;
    std::string path;
    MergeToolMode mode = MergeToolMode::git_mergetool;  // required
    std::optional<std::string> custom_command;
};

// git_open_diff_tool
struct OpenDiffToolRequest {
    std::string repo_id;
    std::string path;
    DiffSource source = DiffSource::unstaged;  // required
    std::optional<std::string> sha;
    DiffToolMode mode = DiffToolMode::git_difftool;  // required
    std::optional<std::string> custom_command;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_TOOLS_REQUESTS(X)                                                                   \
    X(OpenMergeToolRequest, F(repo_id, Required), F(path, Required, Path), F(mode, Required),  \
      F(custom_command, Optional, Free))                                                       \
    X(OpenDiffToolRequest, F(repo_id, Required), F(path, Required, Path), F(source, Required), \
      F(sha, Optional), F(mode, Required), F(custom_command, Optional, Free))

}  // namespace lb
