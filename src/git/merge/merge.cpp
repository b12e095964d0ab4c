// Listing conflicts, merging and taking one side of a conflict.
#include "records/json_writer.h"
#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/merge_settings.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/merge/merge_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/plumbing_formats.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

bool merge_head_exists(const RepoHandle& repo) {
    auto dir = git_dir_path(repo);
    return dir && path_exists(*dir / "MERGE_HEAD");
}

// What a merge of `branch` takes from "FETCH_HEAD": Git's merge of that name alone merges every
// head the file marks for merging, an octopus of several; any other name none.
Result<std::vector<std::optional<ObjectId>>> fetched_heads(const RepoHandle& repo,
                                                           const CheckedName& branch) {
    // A line for each reference fetched.
    constexpr std::size_t kMaxFetchHead = std::size_t{1} << 30;
    if (branch.view() != "FETCH_HEAD") return std::vector<std::optional<ObjectId>>{};
    auto dir = git_dir_path(repo);
    if (!dir) return with_repo_id(std::move(dir).error(), repo.repo_id);
    auto text = read_own_file(*dir / "FETCH_HEAD", kMaxFetchHead);
    if (!text)
        return with_repo_id(git_error(ErrorCode::Io, "FETCH_HEAD: " + text.error().text), repo.repo_id);
    // None: Git's merge fails on the name.
    if (!*text) return std::vector<std::optional<ObjectId>>{std::nullopt};
    return fetch_head_merges(**text);
}

}  // namespace

// ---- Conflicts ----

Result<ConflictsResponse> list_conflicts(const RepoHandle& repo, const RepoIdOnlyRequest&) {
    const auto detected = detect_conflict_operation(repo);
    auto paths = list_conflicted_paths(repo);
    if (!paths) return with_repo_id(std::move(paths).error(), repo.repo_id);
    ConflictsResponse answer{repo.repo_id, detected, std::move(*paths)};
    if (!answer.operation && !answer.conflicts.empty()) answer.operation = ConflictOperation::stash;
    return answer;
}

// ---- Merge ----

GitArgs merge_args(const CheckedName& branch, bool no_ff, bool squash) {
    GitArgs a{"merge"};
    if (squash) {
        a.add("--squash");
    } else {
        a.add_if(no_ff, "--no-ff");
    }
    a.end_of_options().add(branch);
    return a;
}

Result<Prepared<MergeArgs>> check_merge(App& app, const MergeRequest& req) {
    auto branch = require_arg(req.branch, "branch", "Branch");
    if (!branch) return std::move(branch).error();
    return in_repo<MergeArgs>(app, req.repo_id, MergeArgs{std::move(*branch), req.no_ff, req.squash});
}

std::optional<std::string> read_squash_message(const RepoHandle& repo) {
    auto file = rev_parse_git_path(repo, "SQUASH_MSG");
    if (!file) return std::nullopt;
    return read_utf8_file(*file);
}

Result<MergeResponse> merge_branch(const RepoHandle& repo, MergeArgs args) {
    // The field names a branch: a branch of the name is merged, whatever else answers to it. A
    // name that only that branch answers to is sent as it is: Git's message names what it is sent
    // ("Merge branch 'b'").
    CheckedName* const named_branch[] = {&args.branch};
    if (auto r = reach_branches(repo, named_branch, BranchReading::Merged); !r) return std::move(r).error();
    // An unfinished operation is refused before Git runs: unmerged paths of any kind, and a merge
    // whose conflicts are resolved but not yet committed (Git would refuse the new merge, and its
    // leftover MERGE_HEAD would read as this merge's conflicts).
    if (auto r = refuse_operation_in_progress(repo, InProgress::UnmergedOrMerge); !r)
        return std::move(r).error();
    // Git's merge deletes an ignored folder where the branch brings in a file, a repository of
    // its own in it included, wherever its rename detection puts that file: such a repository in
    // the way of Git's own merge of the branch refuses the merge first. A merge with a strategy
    // the trial can't take, or one that stashes local changes and puts them back after, is refused
    // while any such repository is there.
    auto fetched = fetched_heads(repo, args.branch);
    if (!fetched) return std::move(fetched).error();
    const MergeRun merging{GitMerging::Merge, {}, fetched->size() > 1};
    if (auto r = refuse_nested_repo_beyond_trial(repo.path, merging); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    // "FETCH_HEAD" is merged as the one head it marks for merging; with none Git merges nothing.
    const bool from_fetch_head = args.branch.view() == "FETCH_HEAD";
    const ArgValue& merged = fetched->size() == 1 && fetched->front()
                                 ? static_cast<const ArgValue&>(*fetched->front())
                                 : static_cast<const ArgValue&>(args.branch);
    const auto head = ProgramArg::made_here("HEAD");
    const auto plan = [&](TrialMerges& trial) { return trial.merge(head, merged); };
    const TreeWrites whole[] = {whole_tree_writes(merged)};
    const std::reference_wrapper<const ArgValue> named[] = {merged};
    if (!from_fetch_head || !fetched->empty()) {
        if (auto r = refuse_nested_repo_in_trial(repo.path, TrialStart::Head, plan, {}, whole, named); !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
    }

    auto run = run_git(repo, merge_args(args.branch, args.no_ff, args.squash));
    MergeResponse answer{.repo_id = repo.repo_id, .ok = true, .completed = true, .squashed = args.squash};
    if (!run) {
        auto after = list_conflicted_paths(repo);
        std::vector<std::string> conflicts = after ? std::move(*after) : std::vector<std::string>{};
        const bool stopped = merge_head_exists(repo) || (args.squash && !conflicts.empty());
        if (!stopped) return std::move(run).error();
        answer.completed = false;
        answer.conflicts = std::move(conflicts);
    }
    if (args.squash) answer.squash_message = read_squash_message(repo);
    return answer;
}

// ---- Taking one side ----

GitArgs checkout_side_args(ConflictSide side, const RepoPath& path) {
    GitArgs a{"checkout"};
    a.add(side == ConflictSide::ours ? Lit("--ours") : Lit("--theirs")).path(path);
    return a;
}

GitArgs stage_side_args(const RepoPath& path) {
    GitArgs a{"add", "-f"};
    a.path(path);
    return a;
}

namespace {

// What a checkout of one side of the conflicted `path` writes: that side's stage, where it differs
// from the working tree (none when the side has no file there: Git's checkout then fails).
TreeWrites side_writes(ConflictSide side, const RepoPath& path) {
    GitArgs a{"diff-files", "--no-renames", "--ignore-submodules=none", "-z"};
    a.add(side == ConflictSide::ours ? Lit("-2") : Lit("-3")).path(path);
    return {std::move(a), WrittenSide::Source};
}

}  // namespace

Result<Prepared<SideArgs>> check_conflict_side(App& app, const CheckoutConflictSideRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    return Prepared<SideArgs>{std::move(*repo), SideArgs{std::move(*path), req.stage}};
}

GitArgs stage_gitlink_args() {
    return {"update-index", "-z", "--index-info"};
}

std::string gitlink_index_info(const UnmergedStage& side) {
    std::string line;
    append_index_info(line, "160000", side.object, side.path);
    return line;
}

Result<OkResponse> accept_side(const RepoHandle& repo, ConflictSide side, const SideArgs& args) {
    const std::string_view op = side == ConflictSide::ours ? "accept-ours" : "accept-theirs";
    // Only a conflicted path has sides. Git's checkout of a submodule's side writes nothing, and the
    // staging would record whatever the submodule has checked out, so its side is staged straight
    // from the index's own stage.
    auto stages = list_unmerged_stages(repo);
    if (!stages) return with_repo_id(std::move(stages).error(), repo.repo_id);
    const int wanted = side == ConflictSide::ours ? 2 : 3;
    bool conflicted = false;
    std::optional<UnmergedStage> gitlink;
    for (auto& st : *stages) {
        if (st.path != args.path.view()) continue;
        conflicted = true;
        if (st.stage == wanted && st.mode == "160000" && ObjectId::from_git(st.object))
            gitlink = std::move(st);
    }
    if (!conflicted)
        return with_repo_id(
            invalid_argument_error("path has no conflict: " + sanitize_utf8(args.path.view())), repo.repo_id);
    if (gitlink && !args.stage)
        return with_repo_id(invalid_argument_error("a submodule's side is taken only by staging it: " +
                                                   sanitize_utf8(args.path.view())),
                            repo.repo_id);

    // Git's checkout of the side deletes a folder that has taken the file's place, with all it
    // holds: a repository of the user's own there refuses first.
    if (!gitlink) {
        const TreeWrites written[] = {side_writes(side, args.path)};
        if (auto r = refuse_nested_repo_in_the_way(repo.path, written); !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
    }
    const std::string paths[] = {args.path.str()};
    if (auto b = take_safety_backup(repo.path, op, std::span<const std::string>(paths)); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    if (gitlink) {
        GitCall call(stage_gitlink_args());
        call.input = gitlink_index_info(*gitlink);
        if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
        return OkResponse{repo.repo_id, true};
    }
    if (auto r = run_git(repo, checkout_side_args(side, args.path)); !r) return std::move(r).error();
    if (args.stage) {
        if (auto r = run_git(repo, stage_side_args(args.path)); !r) return std::move(r).error();
    }
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> accept_ours(const RepoHandle& repo, SideArgs args) {
    return accept_side(repo, ConflictSide::ours, args);
}

Result<OkResponse> accept_theirs(const RepoHandle& repo, SideArgs args) {
    return accept_side(repo, ConflictSide::theirs, args);
}

}  // namespace lb
