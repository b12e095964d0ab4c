#pragma once
// Request records: The external merge and diff tools.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

namespace lb {

enum class MergeToolMode : std::uint8_t { git_mergetool, custom };
enum class DiffSource : std::uint8_t { unstaged, staged, commit };
enum class DiffToolMode : std::uint8_t { git_difftool, custom };

// The JSON text of a variant.
const char* to_text(MergeToolMode v);
const char* to_text(DiffSource v);
const char* to_text(DiffToolMode v);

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
#define LB_TOOLS_REQUESTS(X)                                                                               \
    X(OpenMergeToolRequest, F(repo_id, Required), F(path, Required), F(mode, Required),                    \
      F(custom_command, Optional))                                                                         \
    X(OpenDiffToolRequest, F(repo_id, Required), F(path, Required), F(source, Required), F(sha, Optional), \
      F(mode, Required), F(custom_command, Optional))

}  // namespace lb
