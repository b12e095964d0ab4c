// Aborting and continuing the conflicted operation in progress.
#include "src/git/merge/conflict_ops.h"

#include <string>
#include <utility>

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

// Runs Git's continue of `op`; whether nothing is in progress afterwards.
Result<bool> run_continue(const RepoHandle& repo, ConflictOperation op) {
    if (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) {
        auto staged = run_git(repo, {"diff", "--cached", "--name-only", "HEAD"});
        if (!staged) return std::move(staged).error();
        if (trim_unicode(staged->out).empty())
            return empty_resolution(op == ConflictOperation::revert ? "revert" : "cherry-pick", repo.repo_id);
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
