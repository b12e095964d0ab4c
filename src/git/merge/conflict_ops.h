#pragma once
// Giving up or going on with the conflicted operation a repository stands in, whichever it is
// (conflict_state.h finds it). Both run while their command holds the repository's queue.
//
//   auto r = abort_conflicted_operation(repo);      // safety backup first, then Git's own abort
//   auto c = continue_conflicted_operation(repo);   // {completed, finished_rebase}
//
// Aborting always keeps a safety backup of the working tree and index before Git throws anything
// away; when the backup fails nothing runs. A pick or revert sequence that Git's abort does not put
// back where it started (HEAD moved since its last recorded step) is an error that names a backup
// of the start. Continuing refuses while unmerged paths remain, when the last step of a rebase or
// the step a pick or revert sequence stands at left no commit of its own (Git cut short before it
// made one, or the step put aside by hand: going on would pass over it; judged by commit ids
// alone), and when a commit the rebase or the pick or revert sequence still writes (or a tree a
// rebase that recreates merges still puts in place) would delete a repository of its own in an
// ignored folder. What Git was cut short in after a step's commit (a pick's record of it, the
// lines of ours around a rebase step with a new message) is finished first, as Git would have.
// It runs Git's "--continue" with an editor that accepts every prepared message, and tells a
// rebase that stopped again at a conflict from one that failed (the latter is an error with Git's
// text).
#include <filesystem>
#include <string>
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

// An interactive rebase of ours that Git stopped at the step of a commit that gets a new message
// (rebase_steps.h): at an edit, the message goes onto the commit the step made now, as a person
// would amend it there, so that what the user does at the stop comes after it; where the step made
// no commit yet (a conflict), Git's continue is handed the message for the commit it makes of the
// resolution. Either way a change the user stages there is committed with it, and a message the
// user gives there is kept, as it is where the user's own commits stand past the step's start.
// Nothing at any other stop. `message_dir`: the rebase message folder, as the caller already asked
// Git for it. Two Git runs more where the message is placed, one where a stop of ours is only
// looked at.
// Errors carry the repository's id.
Result<void> settle_message_at_stop(const RepoHandle& repo, const std::filesystem::path& message_dir);

// A commit that a todo of Git's writes, by the name its line gives it, and which side of its
// changes.
struct TodoCommit {
    std::string name;
    WrittenSide side;
};

// The commits of a todo as Git reads it (a rebase's "git-rebase-todo", a pick or revert sequence's
// "sequencer/todo"), in order: those of its pick, reword, edit, squash and fixup lines (their result
// side) and of its revert lines (their parent's side), each by the name its line gives: any text up
// to the next blank, which Git takes for any revision (a full or short id, a branch, a tag, an
// expression). A line's words are parted by spaces and tabs, and blanks may lead it. Other lines
// (exec, drop, label, reset, merge, comments...) write no one commit's changes (`todo_merges` reads
// the reset and merge lines).
std::vector<TodoCommit> todo_commits(std::string_view todo);

// The commits `names` name as Git's todo reader takes them (each as it is, peeled to a commit:
// `commits_named`), the names on standard input: nothing for a name that names no commit. Errors
// carry no repository id.
Result<std::vector<std::optional<ObjectId>>> resolve_todo_names(const std::filesystem::path& folder,
                                                                std::span<const TodoCommit> commits);

// What the reset and merge lines of a rebase that recreates merges ("--rebase-merges") name, read
// from its lines done (`done`) and still to come (`todo`). A "reset" puts a commit's whole tree in
// place, a "merge" writes the changes of the commits it merges; each names them by a label, which
// a "label" line made of a commit of the rebase's own, or else by any revision: a branch point from
// outside the rebase, as Git writes one an abbreviated id ("reset 1c5746a"), or what a person
// wrote in.
struct TodoMerges {
    bool still_to_come = false;  // `todo` holds a reset or merge line
    // The names of the reset and merge lines, done or still to come, that no "label" line before
    // them made, each once; never "[new root]" (an empty tree) or a comment.
    std::vector<std::string> outside;
};
TodoMerges todo_merges(std::string_view done, std::string_view todo);

// The kinds of lines a todo of Git's holds, as far as the look at what going on writes takes them
// in: each line's first word, blanks before it passed over.
enum class TodoSteps : std::uint8_t {
    Commits,  // lines that write one commit's changes (`todo_commits`), or nothing of the tree: drop,
              // exec (a command of the user's own), break, label, update-ref, noop, comments
    Trees,    // besides those, resets and merges (`todo_merges`), which a trial's replay leaves out
    Other,    // a line of any other kind: what Git makes of it is looked at nowhere
};
TodoSteps todo_steps(std::string_view todo);

}  // namespace lb
