// Fetch and pull: remote work brought into the repository, over SSH where the user set SSH up.
#include "src/git/push/common.h"
#include "src/git/push/push_commands.h"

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
    // Whatever Git leaves (a merge or rebase stopped by conflicts) stays for the conflict commands.
    if (auto r = run_network(repo, network_call(pull_args(args), *run)); !r) return std::move(r).error();
    return ok_answer(repo);
}

}  // namespace lb
