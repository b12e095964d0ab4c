#pragma once
// The operations of the merge area: conflicts, merging, taking a side, aborting and continuing,
// reset, cherry-pick and revert. Rows: merge_commands.cpp. Detection and listing of conflicted
// operations: conflict_state.h; the abort and continue bodies: conflict_ops.h.
#include <vector>

#include "records/answers.h"
#include "records/answers_merge.h"
#include "records/requests_merge.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"
#include "src/git/state/conflict_state.h"

namespace lb {

class App;

// ---- Conflicts ----

Result<ConflictsResponse> list_conflicts(const RepoHandle& repo, const RepoIdOnlyRequest& req);

// ---- Merge ----

struct MergeArgs {
    CheckedName branch;
    bool no_ff = false;
    bool squash = false;
};
Result<Prepared<MergeArgs>> check_merge(App& app, const MergeRequest& req);
Result<MergeResponse> merge_branch(const RepoHandle& repo, MergeArgs args);

// The text of Git's prepared squash message (`rev-parse --git-path SQUASH_MSG`), exactly as read;
// none when it can't be read as UTF-8.
std::optional<std::string> read_squash_message(const RepoHandle& repo);

// ---- Taking one side of a conflict ----

enum class ConflictSide : std::uint8_t { ours, theirs };
struct SideArgs {
    RepoPath path;
    bool stage = true;
};
Result<Prepared<SideArgs>> check_conflict_side(App& app, const CheckoutConflictSideRequest& req);
Result<OkResponse> accept_ours(const RepoHandle& repo, SideArgs args);
Result<OkResponse> accept_theirs(const RepoHandle& repo, SideArgs args);
// Refuses a path without a conflict (invalid_argument "path has no conflict: <path>") before the
// backup. A submodule's side is staged from the index's stage of that side, whatever the submodule
// has checked out; it can't be taken without staging.
Result<OkResponse> accept_side(const RepoHandle& repo, ConflictSide side, const SideArgs& args);

// ---- Aborting and continuing ----

Result<Prepared<MergeAbortRequest>> check_merge_abort(App& app, const MergeAbortRequest& req);
Result<OkResponse> merge_abort(const RepoHandle& repo, MergeAbortRequest req);
Result<ContinueResponse> merge_continue(const RepoHandle& repo, const RepoIdOnlyRequest& req);

// ---- Reset, cherry-pick and revert ----

struct ResetArgs {
    ResetMode mode = ResetMode::mixed;
    CheckedName target;
};
Result<Prepared<ResetArgs>> check_reset(App& app, const ResetRequest& req);
Result<OkResponse> reset_branch(const RepoHandle& repo, ResetArgs args);

Result<Prepared<CheckedName>> check_pick(App& app, const ShaRequest& req);
Result<OkResponse> cherry_pick_commit(const RepoHandle& repo, CheckedName commit);
Result<OkResponse> revert_commit(const RepoHandle& repo, CheckedName commit);

// ---- Argument lists ----

// "merge", then "--squash" (wins over no_ff) or "--no-ff" or nothing, "--", the branch.
GitArgs merge_args(const CheckedName& branch, bool no_ff, bool squash);
// "checkout", "--ours" or "--theirs", the path.
GitArgs checkout_side_args(ConflictSide side, const RepoPath& path);
// "add", "-f", the path.
GitArgs stage_side_args(const RepoPath& path);
// "update-index", "-z", "--index-info": a submodule's side, as gitlink_index_info writes it on stdin.
GitArgs stage_gitlink_args();
// "160000 <object><TAB><path><NUL>": the side's commit as the path's only (stage 0) entry.
std::string gitlink_index_info(const UnmergedStage& side);
// "reset", "--soft" / "--mixed" / "--hard", the target, "--": the target is only ever a revision,
// never a path to reset.
GitArgs reset_args(ResetMode mode, const CheckedName& target);
// "cherry-pick", the commit.
GitArgs cherry_pick_args(const CheckedName& commit);
// "revert", "--no-edit", the commit.
GitArgs revert_args(const CheckedName& commit);

}  // namespace lb
