// Fetch and pull: remote work brought into the repository, over SSH where the user set SSH up.
#include <functional>

#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/merge_settings.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/process/text.h"
#include "src/git/push/common.h"
#include "src/git/push/push_commands.h"
#include "src/git/state/conflict_state.h"

namespace lb {

using namespace push_detail;

GitArgs fetch_args(const FetchArgs& args) {
    GitArgs a{"fetch"};
    a.add_if(args.prune, "--prune");
    if (args.remote) {
        a.add(*args.remote);
    } else {
        a.add("--all");
    }
    return a;
}

GitArgs pull_args(const PullArgs& args) {
    GitArgs a{"pull"};
    switch (args.mode) {
        case PullMode::config:
            break;
        case PullMode::merge:
            a.add("--no-rebase");
            break;
        case PullMode::rebase:
            a.add("--rebase");
            break;
        case PullMode::ff_only:
            a.add("--ff-only");
            break;
    }
    if (args.remote) a.add(*args.remote);
    if (args.branch) a.add(*args.branch);
    return a;
}

GitArgs pull_fetch_args(const PullArgs& args) {
    GitArgs a{"fetch", "--update-head-ok"};
    if (args.remote) a.add(*args.remote);
    if (args.branch) a.add(*args.branch);
    return a;
}

std::vector<ObjectId> fetched_for_merge(std::string_view fetch_head) {
    std::vector<ObjectId> heads;
    // "<id>" TAB ("" | "not-for-merge") TAB "<what was fetched>", one line per reference.
    for_each_line(fetch_head, [&](std::string_view line) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        const auto rest = line.substr(tab + 1);
        if (rest.substr(0, rest.find('\t')) != "") return;
        if (auto id = ObjectId::from_git(line.substr(0, tab))) heads.push_back(std::move(*id));
    });
    return heads;
}

namespace {

// What FETCH_HEAD may hold: a line for each reference fetched.
constexpr std::size_t kMaxFetchHead = std::size_t{1} << 30;

// Git's pull fetches and then merges or rebases in the same run, and the merge or rebase deletes
// an ignored folder where the fetched commits bring a file, a repository of its own in it
// included, wherever Git's rename detection puts that file; under "submodule.recurse" it then
// updates the submodules whose recorded commits they change, and deletes such a folder in them
// alike. When there is such a repository, or Git follows submodules, the fetch runs first on its
// own and Git's own merge or replay of its commits is looked at before the pull (whose own fetch
// then finds little to bring); commits that reach the remote in the moments between the two are
// not looked at.
Result<void> refuse_nested_repo_in_pull(const RepoHandle& repo, const PullArgs& args, const NetworkRun& run) {
    auto own = own_repositories(repo.path);
    if (!own) return with_repo_id(std::move(own).error(), repo.repo_id);
    const bool present = own->any();
    auto follow = submodules_follow_checkouts(repo.path);
    if (!follow) return with_repo_id(std::move(follow).error(), repo.repo_id);
    if (!present && !*follow) return {};
    if (auto r = run_network(repo, network_call(pull_fetch_args(args), run)); !r) {
        // The pull's own fetch would have failed alike: the failure is the pull's.
        GitCommandError e = std::move(r).error();
        if (e.message == "git fetch failed") e.message = "git pull failed";
        return e;
    }
    auto dir = git_dir_path(repo);
    if (!dir) return std::move(dir).error();
    auto fetch_head = read_own_file(*dir / "FETCH_HEAD", kMaxFetchHead);
    if (!fetch_head)
        return with_repo_id(git_error(ErrorCode::Io, "FETCH_HEAD: " + fetch_head.error().text), repo.repo_id);
    if (!*fetch_head) return {};
    const auto head = ProgramArg::made_here("HEAD");
    const auto heads = fetched_for_merge(**fetch_head);
    // A merge or replay with a strategy the trial can't take (an octopus of several heads among
    // them), or one that stashes local changes and puts them back after, is refused while such a
    // repository is there; a fast-forward takes no strategy, but its stash all the same.
    MergeRun pulled{args.mode == PullMode::rebase   ? GitMerging::Rebase
                    : args.mode == PullMode::config ? GitMerging::Either
                                                    : GitMerging::Merge};
    pulled.pulled = true;
    pulled.fast_forward_only = args.mode == PullMode::ff_only;
    pulled.beyond = !pulled.fast_forward_only && args.mode != PullMode::rebase && heads.size() > 1;
    auto scope = refuse_nested_repo_beyond_trial(repo.path, pulled, &*own);
    if (!scope) return with_repo_id(std::move(scope).error(), repo.repo_id);
    // A rebase that recreates merges replays side branches and merges them, which the trial's
    // replay leaves out.
    const TrialCovers covers = scope->recreates_merges ? TrialCovers::NotAll : TrialCovers::All;
    for (const auto& fetched : heads) {
        Result<void> r;
        if (args.mode == PullMode::merge || args.mode == PullMode::ff_only) {
            const auto plan = [&](TrialMerges& trial) { return trial.merge(head, fetched); };
            const TreeWrites theirs[] = {merge_writes(fetched)};
            const TreeWrites whole[] = {whole_tree_writes(fetched)};
            if (present) r = refuse_nested_repo_in_trial(repo.path, TrialStart::Head, plan, {}, whole);
            if (r && *follow)
                r = refuse_nested_repo_in_pulled_submodules(repo.path, theirs, whole,
                                                            PulledSubmodules::Checkout);
        } else {
            // A rebase, or whichever the configuration chooses: the fetched tree put in place and the
            // branch's own commits replayed on it (a merge writes no more than that). The
            // configuration may also have the rebase recreate merges, which replays a side branch on
            // the commit outside the rebase where it forked.
            const std::reference_wrapper<const ArgValue> base[] = {fetched};
            const TreeWrites fallback[] = {whole_tree_writes(fetched),
                                           range_writes(head, base, WrittenSide::Result, RangeMerges::Left)};
            if (present) {
                auto branch_points = outside_branch_points_writes(repo.path, head, fetched);
                if (!branch_points) return with_repo_id(std::move(branch_points).error(), repo.repo_id);
                const auto plan = [&](TrialMerges& trial) -> Result<void> {
                    // No commit of the branch's own yet: the fetched tree alone.
                    auto replayed = list_commits(repo.path, replayed_commits_listing(head, fetched));
                    if (!replayed) return std::move(replayed).error();
                    return trial.replay(fetched, *replayed);
                };
                const std::reference_wrapper<const ArgValue> named[] = {head};
                r = refuse_nested_repo_in_replay(repo.path, TrialStart::Head, plan, fallback, *branch_points,
                                                 named, &*own, covers);
            }
            if (r && *follow) {
                const auto mode =
                    args.mode == PullMode::rebase ? PulledSubmodules::Rebase : PulledSubmodules::Either;
                r = refuse_nested_repo_in_pulled_submodules(repo.path, fallback, {}, mode);
            }
        }
        if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    }
    return {};
}

}  // namespace

Result<Prepared<FetchArgs>> check_fetch(App& app, const FetchRequest& req) {
    auto remote = optional_name(req.remote, "Remote");
    if (!remote) return std::move(remote).error();
    return in_repo(app, req.repo_id, FetchArgs{std::move(*remote), req.prune});
}

Result<OkResponse> fetch(const RepoHandle& repo, FetchArgs args) {
    // A fetch is limited even while it holds the queue: a remote that stops answering must not
    // keep the repository's other commands waiting for ever.
    auto run = prepare_network_run(repo, args.remote, RewriteMode::Fetch, TimeLimit::Network);
    if (!run) return std::move(run).error();
    if (auto r = run_network(repo, fetch_call(args, *run)); !r) return std::move(r).error();
    return ok_answer(repo);
}

GitCall fetch_call(const FetchArgs& args, const NetworkRun& run) {
    return network_call(fetch_args(args), run, TimeLimit::Network);
}

Result<Prepared<PullArgs>> check_pull(App& app, const PullRequest& req) {
    auto remote = optional_name(req.remote, "Remote");
    if (!remote) return std::move(remote).error();
    auto branch = optional_name(req.branch, "Branch");
    if (!branch) return std::move(branch).error();
    if (*branch && !*remote) return invalid_argument_error(kBranchNeedsRemote);
    // "<src>:<dst>" would fetch into a local branch of the user's and overwrite it.
    if (*branch && (*branch)->view().find(':') != std::string_view::npos)
        return invalid_argument_error(kInvalidBranch);
    return in_repo(app, req.repo_id, PullArgs{std::move(*remote), std::move(*branch), req.mode});
}

Result<OkResponse> pull(const RepoHandle& repo, PullArgs args) {
    auto run = prepare_network_run(repo, args.remote, RewriteMode::Fetch);
    if (!run) return std::move(run).error();
    if (auto r = refuse_nested_repo_in_pull(repo, args, *run); !r) return std::move(r).error();
    // A rebase, asked for or configured, keeps the branch's starting tip in a backup.
    bool rebases = args.mode == PullMode::rebase;
    if (args.mode == PullMode::config) {
        auto configured = pull_rebases_by_config(repo.path);
        if (!configured) return with_repo_id(std::move(configured).error(), repo.repo_id);
        rebases = *configured;
    }
    if (rebases) {
        if (auto b = pin_head_backup(repo.path, "pull-rebase"); !b)
            return with_repo_id(std::move(b).error(), repo.repo_id);
    }
    // Whatever Git leaves (a merge or rebase stopped by conflicts) stays for the conflict commands.
    if (auto r = run_network(repo, network_call(pull_args(args), *run)); !r) return std::move(r).error();
    return ok_answer(repo);
}

}  // namespace lb
