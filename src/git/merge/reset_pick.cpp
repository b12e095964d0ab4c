// Reset, cherry-pick and revert: one Git run each on the current branch. All three are confirmed
// by the user; only a hard reset throws work away that Git keeps nowhere, so only it takes a
// safety backup first.
#include "src/git/backup/backup.h"
#include "src/git/merge/merge_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kResetHardOp = "reset-hard";

}  // namespace

GitArgs reset_args(ResetMode mode, const CheckedName& target) {
    GitArgs a{"reset"};
    switch (mode) {
        case ResetMode::soft:
            a.add("--soft");
            break;
        case ResetMode::mixed:
            a.add("--mixed");
            break;
        case ResetMode::hard:
            a.add("--hard");
            break;
    }
    // Closing with "--" keeps a target that is also a file's name from turning the reset into a
    // reset of that path (which Git would do, and answer success).
    a.add(target).end_of_options();
    return a;
}

GitArgs cherry_pick_args(const CheckedName& commit) {
    GitArgs a{"cherry-pick"};
    a.add(commit);
    return a;
}

GitArgs revert_args(const CheckedName& commit) {
    GitArgs a{"revert", "--no-edit"};
    a.add(commit);
    return a;
}

Result<Prepared<ResetArgs>> check_reset(App& app, const ResetRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    std::string_view target = req.target ? trim_unicode(*req.target) : std::string_view();
    if (target.empty()) target = "HEAD";
    auto checked = require_arg(target, "Reset target");
    if (!checked) return std::move(checked).error();
    return in_repo<ResetArgs>(app, req.repo_id, ResetArgs{req.mode, std::move(*checked)});
}

Result<OkResponse> reset_branch(const RepoHandle& repo, ResetArgs args) {
    if (args.mode == ResetMode::hard) {
        if (auto b = take_safety_backup(repo.path, kResetHardOp); !b)
            return with_repo_id(std::move(b).error(), repo.repo_id);
    }
    if (auto r = run_git(repo, reset_args(args.mode, args.target)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<CheckedName>> check_pick(App& app, const ShaRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    auto sha = require_arg(req.sha, "sha", "SHA");
    if (!sha) return std::move(sha).error();
    return in_repo<CheckedName>(app, req.repo_id, std::move(*sha));
}

// A stop at a conflict is Git's failure like any other; the cherry-pick or revert stays in
// progress for the conflict commands, and nothing is aborted here.
Result<OkResponse> cherry_pick_commit(const RepoHandle& repo, CheckedName commit) {
    if (auto r = run_git(repo, cherry_pick_args(commit)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> revert_commit(const RepoHandle& repo, CheckedName commit) {
    if (auto r = run_git(repo, revert_args(commit)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
