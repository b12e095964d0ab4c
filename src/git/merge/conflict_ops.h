#pragma once
// Giving up or going on with the conflicted operation a repository stands in, whichever it is
// (conflict_state.h finds it). Both run while their command holds the repository's queue.
//
//   auto r = abort_conflicted_operation(repo);      // safety backup first, then Git's own abort
//   auto c = continue_conflicted_operation(repo);   // {completed, finished_rebase}
//
// Aborting always keeps a safety backup of the working tree and index before Git throws anything
// away; when the backup fails nothing runs. Continuing refuses while unmerged paths remain, and
// when a commit the rebase or the pick or revert sequence still writes would delete a repository
// of its own in an ignored folder; it runs Git's "--continue" with an editor that accepts every
// prepared message, and tells a rebase that stopped again at a conflict from one that failed (the
// latter is an error with Git's text).
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_merge.h"
#include "records/result.h"
#include "src/git/backup/backup.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"

namespace lb {

// The safety backup's operation name of aborting `op`: "merge-abort", "rebase-abort",
// "cherry-pick-abort", "revert-abort", "conflict-abort" (stash).
std::string_view abort_backup_name(ConflictOperation op);

// Git's abort of `op`: "<merge|rebase|cherry-pick|revert> --abort"; for a stash application, which
// has no abort of its own, "reset --merge".
GitArgs abort_args(ConflictOperation op);

// "<merge|rebase|cherry-pick|revert> --continue". Not for a stash application.
GitArgs continue_args(ConflictOperation op);

// Aborts `op` without looking for it first: the backup under its name, Git's abort, and for a
// rebase the removal of the rebase's message folder. Errors carry the repository's id.
Result<OkResponse> abort_operation(const RepoHandle& repo, ConflictOperation op);

// Aborts whatever conflicted operation is in progress. No marker and no unmerged path:
// no_conflict_operation "no merge, rebase, cherry-pick, revert, or stash conflicts in progress",
// and no backup is taken.
Result<OkResponse> abort_conflicted_operation(const RepoHandle& repo);

// Continues whatever conflicted operation is in progress; with none, answers completed.
Result<ContinueResponse> continue_conflicted_operation(const RepoHandle& repo);

// A commit that a todo of Git's writes, and which side of its changes.
struct TodoCommit {
    ObjectId commit;
    WrittenSide side;
};

// The commits of a todo as Git writes it (a rebase's "git-rebase-todo" with full ids, a pick or
// revert sequence's "sequencer/todo" with short ones), in order: those of its pick, reword, edit,
// squash and fixup lines (their result side) and of its revert lines (their parent's side). Other
// lines (exec, drop, label, merge, comments...) write no commit's changes of their own; an id that
// is not hexadecimal is passed over.
std::vector<TodoCommit> todo_commits(std::string_view todo);

}  // namespace lb
