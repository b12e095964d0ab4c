// Reset, cherry-pick and revert: one Git run each on the current branch. All three are confirmed
// by the user; only a hard reset throws work away that Git keeps nowhere, so only it takes a
// safety snapshot first, and a reset of any mode keeps the commit it moves the branch away from
// when nothing else reaches it. A pick or revert may be a sequence of Git's (a range), which a Git
// cut short leaves half done: the branch's tip where it starts is pinned first.
#include "src/git/backup/backup.h"
#include "src/git/backup/merge_settings.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/merge/merge_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kResetHardOp = "reset-hard";

// The name of a reset's backups, by its mode.
std::string_view reset_backup_name(ResetMode mode) {
    switch (mode) {
        case ResetMode::soft:
            return "reset-soft";
        case ResetMode::mixed:
            return "reset-mixed";
        case ResetMode::hard:
            break;
    }
    return kResetHardOp;
}

// The snapshot before a hard reset to `commit` (the target's, nothing when it names none), with the
// files the reset overwrites although the index does not track them (an ignored file of any size
// among them). A nested repository in the target's way refuses the reset here, before anything
// changed, and so does one in the way of what the reset puts in place in the submodules it resets.
// Whether a snapshot was written: it holds HEAD's commit.
Result<bool> backup_before_hard_reset(const RepoHandle& repo, const std::optional<ObjectId>& commit) {
    const auto failed = [&](GitCommandError e) {
        return with_repo_id(backup_failed_error(kResetHardOp, std::move(e)), repo.repo_id);
    };
    std::vector<std::string> keep;
    if (commit) {
        auto in_the_way = untracked_in_the_way(repo.path, *commit);
        if (!in_the_way) return failed(std::move(in_the_way).error());
        keep = std::move(*in_the_way);
        // The reset also puts the target's files back where only the working tree differs from
        // it, and deletes a folder that has taken such a file's place with all it holds.
        GitArgs listing{"diff-index", "--no-renames", "--ignore-submodules=none", "-z"};
        listing.add(*commit).end_of_options();
        const TreeWrites written[] = {{std::move(listing), WrittenSide::Source}};
        if (auto r = refuse_nested_repo_in_the_way(repo.path, written); !r)
            return failed(std::move(r).error());
        if (auto r = refuse_nested_repo_in_reset_submodules(repo.path, *commit); !r)
            return failed(std::move(r).error());
    }
    auto b = take_safety_backup(repo.path, kResetHardOp, std::nullopt, keep);
    if (!b) return with_repo_id(std::move(b).error(), repo.repo_id);
    return b->has_value();
}

// Before a reset of any mode moves HEAD and its branch to the target, a commit they alone reach is
// kept: the commits of the user's own on a detached HEAD, or the branch's tip that the reset drops.
Result<void> backup_before_reset(const RepoHandle& repo, const ResetArgs& args) {
    const std::string_view op = reset_backup_name(args.mode);
    // Nothing when the target names no commit: the reset itself then fails with Git's own reason.
    auto commit = commit_named(repo, args.target);
    if (!commit) return with_repo_id(backup_failed_error(op, std::move(commit).error()), repo.repo_id);
    bool head_kept = false;
    if (args.mode == ResetMode::hard) {
        auto snapshot = backup_before_hard_reset(repo, *commit);
        if (!snapshot) return std::move(snapshot).error();
        head_kept = *snapshot;
    }
    if (!*commit) return {};
    const HeadTarget to = [&]() -> Result<std::optional<ObjectId>> { return *commit; };
    if (auto k = keep_head_left(repo.path, op, to, BranchFollows::Yes, head_kept); !k)
        return with_repo_id(std::move(k).error(), repo.repo_id);
    return {};
}

// Git deletes an ignored folder where a picked or reverted commit writes a file, a repository of
// its own in it included, wherever its rename detection puts that file: Git's own merge of each
// commit written is looked at first. A range is written commit by commit, so one that brings a file
// and a later one that takes it back still delete the folder. Picks with a strategy the trial
// can't take are refused while any such repository is there.
Result<void> refuse_nested_repo_in_pick(const RepoHandle& repo, const CheckedName& commit, WrittenSide side) {
    if (auto r = refuse_nested_repo_beyond_trial(repo.path, MergeRun{GitMerging::Sequence}); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    if (auto r = refuse_nested_repo_in_picks(repo.path, commit, side); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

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
    std::string_view target = req.target ? std::string_view(*req.target) : std::string_view();
    if (is_blank(target)) target = "HEAD";
    auto checked = require_arg(target, "Reset target");
    if (!checked) return std::move(checked).error();
    return in_repo<ResetArgs>(app, req.repo_id, ResetArgs{req.mode, std::move(*checked)});
}

Result<OkResponse> reset_branch(const RepoHandle& repo, ResetArgs args) {
    if (auto r = reach_revisions(repo, {&args.target}); !r) return std::move(r).error();
    if (auto b = backup_before_reset(repo, args); !b) return std::move(b).error();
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
    if (auto r = reach_revisions(repo, {&commit}); !r) return std::move(r).error();
    if (auto r = refuse_nested_repo_in_pick(repo, commit, WrittenSide::Result); !r)
        return std::move(r).error();
    if (auto b = pin_head_backup(repo.path, "cherry-pick"); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    if (auto r = run_git(repo, cherry_pick_args(commit)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> revert_commit(const RepoHandle& repo, CheckedName commit) {
    if (auto r = reach_revisions(repo, {&commit}); !r) return std::move(r).error();
    if (auto r = refuse_nested_repo_in_pick(repo, commit, WrittenSide::Source); !r)
        return std::move(r).error();
    if (auto b = pin_head_backup(repo.path, "revert"); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    if (auto r = run_git(repo, revert_args(commit)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
