// Aborting and continuing the conflicted operation in progress.
#include "src/git/merge/conflict_ops.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/git/backup/backup.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

constexpr std::string_view kNothingToAbort =
    "no merge, rebase, cherry-pick, revert, or stash conflicts in progress";

GitCommandError unmerged_paths_remain(std::size_t n, std::string_view repo_id) {
    return with_repo_id(git_error(ErrorCode::MergeConflicts,
                                  "cannot continue: " + std::to_string(n) + " unmerged path(s) remain"),
                        repo_id);
}

// A cherry-pick or revert whose resolution equals HEAD has nothing left to commit; Git would stop
// with a text the interface can't act on.
GitCommandError empty_resolution(std::string_view word, std::string_view repo_id) {
    std::string msg = "The resolution matches the current commit, so the ";
    msg.append(word)
        .append(" has nothing to commit. Resolve differently, or abort the ")
        .append(word)
        .append(".");
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, msg), repo_id);
}

// The commits the rebase in progress still replays: those of the todo's pick, reword, edit, squash
// and fixup lines. Lines of any other kind write no commit's changes of their own.
std::vector<ObjectId> rebase_todo_commits(const RepoHandle& repo) {
    std::vector<ObjectId> commits;
    auto dir = git_dir_path(repo);
    if (!dir) return commits;
    const auto todo = read_utf8_file(*dir / "rebase-merge" / "git-rebase-todo");
    if (!todo) return commits;
    static constexpr std::string_view kReplaying[] = {"pick", "p",      "reword", "r",     "edit",
                                                      "e",    "squash", "s",      "fixup", "f"};
    for_each_line(*todo, [&](std::string_view line) {
        auto words = split_fields(trim_unicode(line), ' ');
        std::erase(words, std::string_view());
        if (words.empty() ||
            std::find(std::begin(kReplaying), std::end(kReplaying), words[0]) == std::end(kReplaying))
            return;
        std::size_t at = 1;
        if (at < words.size() && (words[at] == "-C" || words[at] == "-c")) ++at;
        if (at >= words.size()) return;
        if (auto id = ObjectId::from_git(words[at])) commits.push_back(std::move(*id));
    });
    return commits;
}

// The rebase's next commits write their changes, and Git deletes an ignored folder where one of
// them brings a file, a repository of its own in it included.
Result<void> refuse_nested_repo_in_rebase_todo(const RepoHandle& repo) {
    const auto commits = rebase_todo_commits(repo);
    if (commits.empty()) return {};
    const TreeWrites writes[] = {listed_commits_writes(commits, WrittenSide::Result)};
    if (auto r = refuse_nested_repo_in_the_way(repo.path, writes); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

// The commit Git's abort of `op` puts back in place, as a whole tree: where the rebase started, the
// first commit of a cherry-pick or revert sequence, else HEAD. Git deletes an ignored folder where
// that tree has a file, a repository of its own in it included: such a repository refuses the abort
// as it refuses a hard reset, before the backup.
Result<void> refuse_nested_repo_in_abort(const RepoHandle& repo, ConflictOperation op) {
    std::optional<ObjectId> recorded;
    if (op == ConflictOperation::rebase) {
        const auto started = read_rebase_head_info(repo);
        if (started) recorded = ObjectId::from_git(started->orig_head);
        // Without it Git's abort fails on its own.
        if (!recorded) return {};
    } else if (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) {
        if (auto dir = git_dir_path(repo)) {
            if (auto head = read_utf8_file(*dir / "sequencer" / "head")) recorded = ObjectId::from_git(*head);
        }
    }
    const auto head = ProgramArg::made_here("HEAD");
    const ArgValue& target = recorded ? static_cast<const ArgValue&>(*recorded) : head;
    const TreeWrites writes[] = {whole_tree_writes(target)};
    if (auto r = refuse_nested_repo_in_the_way(repo.path, writes); !r)
        return with_repo_id(backup_failed_error(abort_backup_name(op), std::move(r).error()), repo.repo_id);
    return {};
}

// Runs Git's continue of `op`; whether nothing is in progress afterwards.
Result<bool> run_continue(const RepoHandle& repo, ConflictOperation op) {
    if (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) {
        auto staged = run_git(repo, {"diff", "--cached", "--name-only", "HEAD"});
        if (!staged) return std::move(staged).error();
        if (trim_unicode(staged->out).empty())
            return empty_resolution(op == ConflictOperation::revert ? "revert" : "cherry-pick", repo.repo_id);
    }
    if (op == ConflictOperation::rebase) {
        if (auto r = refuse_nested_repo_in_rebase_todo(repo); !r) return std::move(r).error();
    }
    // No editor waits for a person: every run's environment sets GIT_EDITOR to "true".
    auto run = run_git(repo, GitCall(continue_args(op)));

    if (op == ConflictOperation::merge) {
        if (run) return true;
        auto commit = run_git(repo, {"commit", "--no-edit"});
        if (!commit) return std::move(commit).error();
        return true;
    }

    const auto after = detect_conflict_operation(repo);
    if (run) return !after.has_value();
    // A rebase that stopped at its next conflict is an answer, not an error. Any other failure
    // (a hook, an exec line, local changes in the way) is Git's error with its text, even though
    // the rebase is still in progress.
    if (op == ConflictOperation::rebase && after) {
        auto now = list_conflicted_paths(repo);
        if (now && !now->empty()) return false;
    }
    return std::move(run).error();
}

}  // namespace

std::string_view abort_backup_name(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return "merge-abort";
        case ConflictOperation::rebase:
            return "rebase-abort";
        case ConflictOperation::cherry_pick:
            return "cherry-pick-abort";
        case ConflictOperation::revert:
            return "revert-abort";
        case ConflictOperation::stash:
            return "conflict-abort";
    }
    return "conflict-abort";
}

GitArgs abort_args(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return {"merge", "--abort"};
        case ConflictOperation::rebase:
            return {"rebase", "--abort"};
        case ConflictOperation::cherry_pick:
            return {"cherry-pick", "--abort"};
        case ConflictOperation::revert:
            return {"revert", "--abort"};
        case ConflictOperation::stash:
            return {"reset", "--merge"};
    }
    return {"reset", "--merge"};
}

GitArgs continue_args(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return {"merge", "--continue"};
        case ConflictOperation::rebase:
            return {"rebase", "--continue"};
        case ConflictOperation::cherry_pick:
            return {"cherry-pick", "--continue"};
        case ConflictOperation::revert:
            return {"revert", "--continue"};
        case ConflictOperation::stash:
            break;
    }
    return {};
}

Result<OkResponse> abort_operation(const RepoHandle& repo, ConflictOperation op) {
    if (auto r = refuse_nested_repo_in_abort(repo, op); !r) return std::move(r).error();
    if (auto b = take_safety_backup(repo.path, abort_backup_name(op)); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    if (auto r = run_git(repo, abort_args(op)); !r) return std::move(r).error();
    if (op == ConflictOperation::rebase) remove_rebase_message_dir(repo);
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> abort_conflicted_operation(const RepoHandle& repo) {
    if (auto op = detect_conflict_operation(repo)) return abort_operation(repo, *op);
    auto paths = list_conflicted_paths(repo);
    if (!paths) return std::move(paths).error();
    if (paths->empty())
        return with_repo_id(git_error(ErrorCode::NoConflictOperation, kNothingToAbort), repo.repo_id);
    return abort_operation(repo, ConflictOperation::stash);
}

Result<ContinueResponse> continue_conflicted_operation(const RepoHandle& repo) {
    auto started_from = read_rebase_head_info(repo);
    auto paths = list_conflicted_paths(repo);
    if (!paths) return std::move(paths).error();
    if (!paths->empty()) return unmerged_paths_remain(paths->size(), repo.repo_id);

    ContinueResponse answer{repo.repo_id, true, true, std::nullopt};
    if (auto op = detect_conflict_operation(repo)) {
        auto done = run_continue(repo, *op);
        if (!done) return std::move(done).error();
        answer.completed = *done;
    }
    if (answer.completed && started_from) {
        remove_rebase_message_dir(repo);
        answer.finished_rebase = std::move(started_from);
    }
    return answer;
}

}  // namespace lb
