#pragma once
// The operations of the worktree area: linked worktrees (list, add, lock, remove) and the sparse
// checkout of the open worktree (status, set, re-apply, turn off). Rows: worktree_commands.cpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_worktree.h"
#include "records/requests_sparse.h"
#include "records/requests_worktrees.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- Worktree listing ----

// "worktree", "list", "--porcelain", "-z": fields end in NUL, so a path may hold any byte but NUL.
GitArgs worktree_list_args();

// The records of a `worktree list --porcelain -z` listing. A field "worktree <path>" starts a
// record; "HEAD ", "branch " (every "refs/heads/" removed), "bare", "locked" and "locked <reason>"
// fill it; other fields and fields before the first record are passed over. The first record is
// the main worktree. Never fails.
std::vector<WorktreeInfo> parse_worktree_list(std::string_view out);

Result<WorktreeListResponse> list_worktrees(const RepoHandle& repo, const WorktreeListRequest& req);

// ---- Adding ----

struct WorktreeAddArgs {
    std::string path;                   // trimmed, relative to the work tree or absolute
    std::optional<CheckedName> branch;  // none when absent or blank
};
Result<Prepared<WorktreeAddArgs>> check_worktree_add(App& app, const WorktreeAddRequest& req);
// With a branch that names a commit, or a branch some remote has, Git checks that out; any other
// name becomes a new branch.
Result<OkResponse> add_worktree(const RepoHandle& repo, WorktreeAddArgs args);

enum class WorktreeBranch : bool { Existing, New };
// "worktree", "add", ["-b", branch], "--", path, [branch when existing].
GitArgs worktree_add_args(std::string_view path, const std::optional<CheckedName>& branch,
                          WorktreeBranch form);

// ---- Locking and removing ----

// The listed path of the linked worktree that `target` names: equal as a path (component by
// component), or both resolving to the same folder on disk. The main worktree never matches.
// invalid_argument "worktree path is not a registered linked worktree" otherwise; no repo_id.
Result<std::string> find_linked_worktree(const RepoHandle& repo, const std::filesystem::path& target);
// The same over parsed records.
std::optional<std::string> match_linked_worktree(const std::vector<WorktreeInfo>& records,
                                                 const std::filesystem::path& target);

struct WorktreeLockArgs {
    std::string path;
    bool lock = false;
    std::optional<std::string> reason;  // trimmed, line breaks made spaces; none when empty
};
Result<Prepared<WorktreeLockArgs>> check_worktree_lock(App& app, const WorktreeLockRequest& req);
Result<OkResponse> lock_worktree(const RepoHandle& repo, WorktreeLockArgs args);
// "worktree", "lock", ["--reason", reason], "--", path; or "worktree", "unlock", "--", path.
GitArgs worktree_lock_args(const WorktreeLockArgs& args);
// The reason as Git gets it: as sent, each CR and LF a space; none when it is white space alone.
std::optional<std::string> lock_reason_text(const std::optional<std::string>& reason);

struct WorktreeRemoveArgs {
    std::string path;
    bool force = false;
};
Result<Prepared<WorktreeRemoveArgs>> check_worktree_remove(App& app, const WorktreeRemoveRequest& req);
// A changed worktree without force is left to Git to refuse, with no snapshot; otherwise the
// worktree (its HEAD, index, files and ignored files within the snapshot's limits) is snapshotted
// first. A repository of its own in it, ignored or untracked, counts as a change: without force the
// removal is refused ("... contains modified or untracked files ..."); with force its working files
// are kept like ignored files and the files of its Git folder count in `ignored_skipped`.
Result<WorktreeRemoveResponse> remove_worktree(const RepoHandle& repo, WorktreeRemoveArgs args);
// "worktree", "remove", ["--force"], "--", path.
GitArgs worktree_remove_args(std::string_view path, bool force);

// ---- Sparse checkout ----

// Whether `git config --bool key` prints "true"; an unset key is false, any other failure of the
// run (a configuration Git can't read) is the error.
Result<bool> config_bool_is_true(const RepoHandle& repo, Lit key);

// Trimmed, leading "./" and trailing "/" removed, blanks dropped, duplicates dropped; a path that
// starts with "-" or "/", holds a backslash, a ".." part, a line break or one of "!*?[" fails with
// invalid_argument "invalid sparse checkout path: {path}". No repo_id.
Result<std::vector<std::string>> normalize_sparse_paths(const std::vector<std::string>& paths);

Result<SparseStatusResponse> sparse_status(const RepoHandle& repo, const SparseRequest& req);

// Normalised, then refused when nothing is left (an empty cone drops every folder), then each path
// guarded against the work tree.
Result<Prepared<std::vector<RepoPath>>> check_sparse_set(App& app, const SparseSetRequest& req);
// Backs up the work tree (ignored files within limits included), then sets the cone. Refused before
// anything changes when a repository of its own in an ignored folder would leave with its folder:
// no backup can keep its history. Re-applying the cone does the same.
Result<OkResponse> sparse_set(const RepoHandle& repo, std::vector<RepoPath> paths);

enum class SparseAction : bool { Reapply, Disable };
Result<Prepared<SparseAction>> check_sparse_action(App& app, const SparseActionRequest& req);
Result<OkResponse> sparse_action(const RepoHandle& repo, SparseAction action);

// "sparse-checkout", "set", "--cone", "--", path...
GitArgs sparse_set_args(const std::vector<RepoPath>& paths);

}  // namespace lb
