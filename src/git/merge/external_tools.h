#pragma once
// Opening a conflicted file in a merge tool, and one file's change in a diff tool: Git's own
// (`git mergetool`, `git difftool`, with the tool the user configured in Git) or a command line the
// user set (tool_command_line.h). The tools are the user's programs and run as such
// (src/base/tool_process.h): started without a shell, in the repository's folder, with this
// process's environment less the variables that would point Git at another repository.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "records/answers.h"
#include "records/requests_tools.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- Merge tool ----

struct MergeToolArgs {
    MergeToolMode mode = MergeToolMode::git_mergetool;
    RepoPath path;
    std::optional<std::string> custom_command;
};
Result<Prepared<MergeToolArgs>> check_open_merge_tool(App& app, const OpenMergeToolRequest& req);
// Runs the tool until it ends, holding the repository's queue all the while (its row is exclusive).
Result<OkResponse> open_merge_tool(const RepoHandle& repo, MergeToolArgs args);

// "mergetool", "--no-prompt", "--", the path.
GitArgs mergetool_args(const RepoPath& path);

// ---- Diff tool ----

struct DiffToolArgs {
    RepoPath path;
    DiffSource source = DiffSource::unstaged;
    std::optional<CheckedName> commit;  // the source "commit" only
    DiffToolMode mode = DiffToolMode::git_difftool;
    std::optional<std::string> custom_command;
};
Result<Prepared<DiffToolArgs>> check_open_diff_tool(App& app, const OpenDiffToolRequest& req);
// Starts the tool and answers once it has ended or has run for kDiffToolWindow.
Result<OkResponse> open_diff_tool(const RepoHandle& repo, DiffToolArgs args);

inline constexpr std::chrono::milliseconds kDiffToolWindow{1500};
inline constexpr std::chrono::seconds kDiffCallFolderMaxAge{86'400};

// What `git difftool` compares for a commit: the commit against its parents ("<id>^!"), or for a
// commit without parents the empty tree against it.
struct CommitRange {
    CheckedName commit;
    std::optional<ObjectId> empty_tree;  // set for a root commit
};
// "difftool", "--no-prompt", then "--cached" (staged), the commit range (commit), nothing
// (unstaged), then "--" and the path.
GitArgs difftool_args(DiffSource source, const std::optional<CommitRange>& commit, const RepoPath& path);

// The object names of the two versions a custom tool compares: the old side, and the new side
// unless it is the working-tree file. The index version is named by stage 0 explicitly, so that a
// path like "1:x" is never read as stage 1 of "x".
struct DiffSides {
    ProgramArg old_side;
    std::optional<ProgramArg> new_side;
};
DiffSides difftool_revisions(DiffSource source, const std::optional<CheckedName>& commit, const RepoPath& path);

// The last component of a repository-relative path, or "file" when it has none.
std::string difftool_file_name(std::string_view rel);

}  // namespace lb
