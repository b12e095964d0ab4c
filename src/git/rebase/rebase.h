#pragma once
// The operations of the rebase area: a plain rebase of the current branch, an interactive rebase
// along a plan the interface made, and the abort of a rebase in progress. Rows:
// rebase_commands.cpp.
//
// No editor ever starts. A plain rebase sets every editor to "true", so Git keeps each text it
// prepared (with "-i", its own todo list). An interactive rebase writes its todo into a private
// scratch folder and has Git's sequence editor copy it over Git's own; a new commit message is
// applied by an "exec" line after the commit (or its squash chain) that amends it with the text of
// a file in the rebase message folder (conflict_state.h), when HEAD is the commit the step made
// (rebase_steps.h: an "exec" line before the step records what it starts from). The folder stays
// while the rebase stands stopped half-way, because the exec lines still to run read from it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_rebase.h"
#include "records/requests_rebase.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"
#include "src/git/process/run_error.h"
#include "src/git/state/rebase_steps.h"

namespace lb {

class App;

// ---- Plain rebase ----

struct RebaseArgs {
    CheckedName onto;
    bool interactive = false;
};
Result<Prepared<RebaseArgs>> check_rebase(App& app, const RebaseRequest& req);
// The branch's tip is pinned in a backup first. A rebase that stops at a conflict is Git's failure;
// the rebase stays in progress.
Result<OkResponse> rebase_branch(const RepoHandle& repo, RebaseArgs args);

// "rebase", ["-i"], "--", onto.
GitArgs rebase_args(const CheckedName& onto, bool interactive);
// GIT_SEQUENCE_EDITOR, GIT_EDITOR and EDITOR, all "true".
GitEnv plain_rebase_env();

// ---- Abort ----

Result<Prepared<RebaseAbortRequest>> check_rebase_abort(App& app, const RebaseAbortRequest& req);
// A safety backup first, then Git's abort, then the rebase message folder goes.
Result<OkResponse> rebase_abort(const RepoHandle& repo, RebaseAbortRequest req);

// ---- Interactive rebase ----

struct RebaseTodo {
    std::string text;                   // the todo lines, each ending in a line feed
    std::vector<std::string> messages;  // message n goes to "<folder>/msg-n"
};

// Validates the plan and writes Git's todo for it, the exec lines naming the message files in
// `folder`, a name relative to the Git folder without line breaks. Refusals are invalid_argument with the
// texts of the .cpp, without a repository id.
Result<RebaseTodo> build_rebase_todo(std::span<const RebaseTodoItem> items, std::string_view folder);

// The command word of the first line of `todo` that Git's todo reader takes for a comment under
// the comment character `comment` (a line that begins with it, blanks before it taken off); none
// when Git reads every line as written.
std::optional<std::string_view> todo_word_read_as_comment(std::string_view todo, char comment);

struct InteractiveArgs {
    CheckedName onto;
    std::vector<RebaseTodoItem> todo;
};
// The target, then the plan's own rules, all before the lookup.
Result<Prepared<InteractiveArgs>> check_rebase_interactive(App& app, const RebaseInteractiveRequest& req);

// Refuses while any conflicted operation (a stopped rebase included) is in progress, a plan
// that does not name every commit being rebased exactly once, and one with a line Git would skip as
// a comment under the repository's comment character, before anything changes; then pins
// the branch's tip in a backup and runs the rebase. `completed` false: Git stopped part-way and
// the rebase stays in progress.
Result<RebaseInteractiveResponse> rebase_interactive(const RepoHandle& repo, InteractiveArgs args);

// The commits a rebase onto `onto` replays: "rev-list", "--no-merges", "HEAD", "--not", onto, "--".
GitArgs rebased_commits_args(const CheckedName& onto);

// The plan with every commit id replaced by the full id of the one commit of `range` it names.
// Refused (invalid_argument, no repository id) when an id names no commit of the range or more
// than one, when a commit is named twice, and when a commit of the range is left out.
Result<std::vector<RebaseTodoItem>> match_plan_to_range(std::span<const RebaseTodoItem> items,
                                                        std::vector<std::string> range);

// GIT_SEQUENCE_EDITOR "cp <quoted todo path> " (Git appends the path of its own todo), then
// GIT_EDITOR and EDITOR "true".
GitEnv interactive_rebase_env(std::string_view todo_path);

}  // namespace lb
