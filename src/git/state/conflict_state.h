#pragma once
// Which conflicted operation a repository stands in, and which paths are still unmerged. Both are
// read anew on every call from what Git left on disk; nothing here remembers that an operation was
// started. Merging, aborting and continuing use these, and so do stash application, rebasing and
// the safety backup.
//
//   auto op = detect_conflict_operation(repo);   // rebase, cherry_pick, revert, merge or none
//   auto paths = list_conflicted_paths(repo);    // exact names, any bytes
//   if (!paths) return with_repo_id(std::move(paths).error(), repo.repo_id);
//   if (auto r = refuse_operation_in_progress(repo, InProgress::AnyOperation); !r) return ...;
//
// Detection tests marker entries in the work tree's own Git folder, first present wins:
// "rebase-merge", "rebase-apply" (rebase), "CHERRY_PICK_HEAD" (cherry_pick), "REVERT_HEAD"
// (revert), "MERGE_HEAD" (merge). An entry counts when its metadata can be read, whatever its
// type. With none of them, a cherry-pick or revert sequence is still in progress while its todo
// ("sequencer/todo") starts with a pick or revert command, as Git reads it: what a Git cut short
// between two steps leaves, or a stopped step committed by hand. `stash` is never detected:
// unmerged paths without any marker are what a stopped stash application leaves, and the callers
// decide that themselves.
//
// The listings' failures come back without the repository's id; each caller sets it where it
// reports them. The Git folder's paths carry it, as every read of repo_reads.h does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_merge.h"
#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"

namespace lb {

// ---- Git folder and markers ----

// The work tree's Git folder, absolute: read from the repository's own files where they tell it
// for certain, else from Git (rev_parse_git_dir, repo_reads.h).
Result<std::filesystem::path> git_dir_path(const RepoHandle& repo);

// Whether the path's metadata can be read (links followed). Never fails.
bool path_exists(const std::filesystem::path& p);

// The operation of the first marker present in `git_dir`, else that of a sequence's todo, or none.
std::optional<ConflictOperation> operation_in_git_dir(const std::filesystem::path& git_dir);

// The operation of the first marker present in the repository's Git folder; none also when that
// folder can't be found.
std::optional<ConflictOperation> detect_conflict_operation(const RepoHandle& repo);

// The whole file as UTF-8 text; none when it is missing, can't be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p);

// ---- Unmerged paths ----

// "ls-files -u -z": the index's unmerged entries, one NUL-ended record per stage.
GitArgs unmerged_entries_args();

// One record of `ls-files -u -z`: "<mode> <object> <stage>\t<path>".
struct UnmergedStage {
    std::string mode;    // "100644", "160000" (a submodule), ...
    std::string object;  // hexadecimal, as Git printed it
    int stage = 0;       // 1 base, 2 ours, 3 theirs
    std::string path;    // byte for byte
};

// Every well-formed record of `ls-files -u -z` output, in output order. A record without a tab or
// a path is passed over.
std::vector<UnmergedStage> parse_unmerged_stages(std::string_view out);

// The paths of `ls-files -u -z` output, each once, in order of first appearance, byte for byte (no
// quoting, no trimming: what Git names is what a later command is given back).
std::vector<std::string> parse_unmerged_entries(std::string_view out);

// The repository's unmerged index entries, and the repository's unmerged paths.
Result<std::vector<UnmergedStage>> list_unmerged_stages(const RepoHandle& repo);
Result<std::vector<std::string>> list_conflicted_paths(const RepoHandle& repo);

// ---- Refusing a new operation ----

// What keeps a new operation from starting: unmerged paths only (what a stash application cares
// about); those or a merge whose conflicts are resolved but not yet committed; those or any
// operation a marker shows (a stopped rebase included).
enum class InProgress : std::uint8_t { UnmergedPaths, UnmergedOrMerge, AnyOperation };

// conflict_in_progress "a merge, rebase, cherry-pick, revert, or stash conflict is already in
// progress" with the repository's id when `what` holds; a failed listing is its error with the id.
Result<void> refuse_operation_in_progress(const RepoHandle& repo, InProgress what);

// ---- State of an interactive rebase ----

// The folder that holds the new messages of an interactive rebase's commits
// (`rev-parse --git-path larchbow-rebase`, absolute).
Result<std::filesystem::path> rebase_message_dir(const RepoHandle& repo);

// The todo lines that read and write its files: rebase_steps.h.

// Removes that folder with everything in it. Every failure is ignored.
void remove_rebase_message_dir(const RepoHandle& repo);

// What the rebase in progress started from: "orig-head" and "head-name" of the first of
// "rebase-merge" and "rebase-apply" in the Git folder whose "orig-head" can be read. None when
// there is no such file or the Git folder can't be found.
std::optional<OrigHeadInfo> read_rebase_head_info(const RepoHandle& repo);

// The record made of the two files' texts ("head-name" empty when it could not be read): both
// trimmed; the branch is what follows "refs/heads/", null for anything else ("detached HEAD").
OrigHeadInfo orig_head_info(std::string_view orig_head, std::string_view head_name);

}  // namespace lb
