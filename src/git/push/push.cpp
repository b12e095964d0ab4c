// Push: a branch matched against the local ones, a forced push always a lease, and a first push
// that sets the upstream by itself.
#include <algorithm>

#include "src/git/process/plumbing_formats.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/text.h"
#include "src/git/push/common.h"
#include "src/git/push/push_commands.h"

namespace lb {

using namespace push_detail;

namespace {

// The looking-up runs of a push take a failure for nothing: it only chooses a fallback, so none is
// reported.

// The current branch's name; empty when HEAD is detached, or when it can't be read.
std::string head_branch_name(const RepoHandle& repo) {
    auto head = or_nothing(read_head_branch(repo));
    return head ? std::string(head->name()) : std::string();
}

std::optional<std::string> config_value(const RepoHandle& repo, std::string key) {
    GitArgs a{"config", "--get"};
    a.add(ProgramArg::made_here(std::move(key)));
    auto v = or_nothing(run_git_line(repo, std::move(a)));
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::vector<std::string> local_branches(const RepoHandle& repo) {
    // The full names, cut here: ":short" would give "heads/x" for a branch a tag shares a name with.
    GitArgs args = ref_rows_args();
    args.add("refs/heads");
    auto out = run_git(repo, GitCall(std::move(args)));
    if (!out) return {};
    std::vector<std::string> names;
    for (auto& row : parse_ref_rows(out->out))
        if (row.name.starts_with("refs/heads/")) names.push_back(row.name.substr(11));
    return names;
}

bool ref_exists(const RepoHandle& repo, std::string ref) {
    GitArgs a{"rev-parse", "--verify", "-q"};
    a.add(ProgramArg::made_here(std::move(ref)));
    return run_git(repo, GitCall{std::move(a)}).has_value();
}

// Where a first push without a remote goes: where Git itself was pushing when it found no upstream
// (the current branch's remote, else "origin"), else the only remote. Another remote is never
// guessed: the first in name order may be one the user never meant to publish to.
std::optional<std::string> upstream_remote(const RepoHandle& repo, const std::vector<std::string>& remotes) {
    const auto known = [&](std::string_view n) {
        return std::find(remotes.begin(), remotes.end(), n) != remotes.end();
    };
    if (auto b = head_branch_name(repo); !b.empty())
        if (auto r = config_value(repo, "branch." + b + ".remote"); r && known(*r)) return r;
    if (known("origin")) return std::string("origin");
    if (remotes.size() == 1) return remotes.front();
    return std::nullopt;
}

// A remote's or branch's name as Git listed it.
std::optional<CheckedName> checked(std::string_view text, std::string_view label) {
    auto r = require_listed_name(text, label);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// The repeat of a push that failed for want of an upstream, with "-u". When it can't be tried,
// the first failure is the answer.
Result<OkResponse> push_setting_upstream(const RepoHandle& repo, const PushArgs& args,
                                         const std::vector<std::string>& remotes,
                                         const std::vector<std::string>& local, GitCommandError first) {
    std::optional<CheckedName> remote = args.remote;
    if (!remote) {
        auto name = upstream_remote(repo, remotes);
        if (!name) return first;
        remote = checked(*name, "Remote");
        if (!remote) return first;
    }
    std::optional<CheckedName> branch;
    if (args.branch) {
        auto matched = match_local_branch(local, args.branch->view());
        if (!matched) return first;
        branch = checked(*matched, "Branch");
        if (!branch) return first;
    }
    auto run = prepare_network_run(repo, remote, RewriteMode::Push);
    if (!run) return std::move(run).error();
    std::optional<Lease> lease;
    if (args.force) {
        std::optional<std::string_view> b;
        if (branch) b = branch->view();
        lease = push_lease(repo, remote->view(), b, run->remotes);
    }
    if (auto r = run_network(repo, network_call(push_upstream_args(lease, *remote, branch), *run)); !r)
        return std::move(r).error();
    return ok_answer(repo);
}

}  // namespace

Lease push_lease(const RepoHandle& repo, std::optional<std::string_view> remote,
                 std::optional<std::string_view> branch, const std::vector<std::string>& remotes) {
    std::string b;
    std::optional<std::string> destination;
    if (branch) {
        const auto colon = branch->find(':');
        b = std::string(branch->substr(0, colon));
        if (colon != std::string_view::npos) destination = std::string(pushed_branch_name(*branch));
    } else {
        b = head_branch_name(repo);
    }
    if (b.empty() && !destination) return Lease{Lease::AnyBranch, {}};
    const auto configured = b.empty() ? std::nullopt : config_value(repo, "branch." + b + ".remote");
    // Without a remote named or configured, Git pushes to "origin": the lease looks there first.
    const bool has_origin = std::find(remotes.begin(), remotes.end(), "origin") != remotes.end();
    std::string r = remote                          ? std::string(*remote)
                    : configured                    ? *configured
                    : has_origin || remotes.empty() ? std::string("origin")
                                                    : remotes.front();
    std::string x = destination ? *destination : b;
    if (!destination && configured && *configured == r) {
        if (auto merge = config_value(repo, "branch." + b + ".merge")) {
            std::string_view m = *merge;
            if (m.starts_with("refs/heads/")) m.remove_prefix(11);
            x = std::string(m);
        }
    }
    const bool tracked = ref_exists(repo, "refs/remotes/" + r + "/" + x);
    return Lease{tracked ? Lease::Tracked : Lease::Absent, std::move(x)};
}

std::string_view pushed_branch_name(std::string_view branch) {
    const auto colon = branch.find(':');
    if (colon != std::string_view::npos) branch.remove_prefix(colon + 1);
    if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
    return branch;
}

std::optional<std::string> match_local_branch(const std::vector<std::string>& local,
                                              std::string_view wanted) {
    for (const auto& name : local)
        if (name == wanted) return name;
    const auto folded = ascii_lowercase(wanted);
    for (const auto& name : local)
        if (ascii_lowercase(name) == folded) return name;
    return std::nullopt;
}

bool is_no_upstream_error(std::string_view stderr_text) {
    return ascii_lowercase(stderr_text).find("no upstream branch") != std::string::npos;
}

void add_lease(GitArgs& args, const Lease& lease) {
    switch (lease.kind) {
        case Lease::AnyBranch:
            args.add("--force-with-lease").add("--force-if-includes");
            break;
        case Lease::Absent:
            // The trailing colon: the remote branch must not exist yet.
            args.option("--force-with-lease=", "refs/heads/" + lease.remote_branch + ":");
            break;
        case Lease::Tracked:
            args.option("--force-with-lease=", "refs/heads/" + lease.remote_branch)
                .add("--force-if-includes");
            break;
    }
}

GitArgs push_args(const std::optional<Lease>& lease, bool set_upstream,
                  const std::optional<CheckedName>& remote, const std::optional<CheckedName>& branch) {
    GitArgs a{"push"};
    if (lease) add_lease(a, *lease);
    a.add_if(set_upstream, "-u");
    if (remote) a.add(*remote);
    if (branch) a.add(*branch);
    return a;
}

GitArgs push_upstream_args(const std::optional<Lease>& lease, const CheckedName& remote,
                           const std::optional<CheckedName>& branch) {
    GitArgs a{"push", "-u"};
    if (lease) add_lease(a, *lease);
    a.add(remote);
    if (branch) {
        a.add(*branch);
    } else {
        a.add("HEAD");
    }
    return a;
}

Result<Prepared<PushArgs>> check_push(App& app, const PushRequest& req) {
    auto remote = optional_name(req.remote, "Remote");
    if (!remote) return std::move(remote).error();
    auto branch = optional_name(req.branch, "Branch");
    if (!branch) return std::move(branch).error();
    if (*branch && !*remote) return invalid_argument_error(kBranchNeedsRemote);
    // "+<ref>" forces without a lease and ":<ref>" deletes the remote branch: neither is a push of
    // a branch.
    if (*branch && ((*branch)->view().front() == '+' || (*branch)->view().front() == ':'))
        return invalid_argument_error(kInvalidBranch);
    return in_repo(app, req.repo_id,
                   PushArgs{std::move(*remote), std::move(*branch), req.force, req.set_upstream});
}

Result<OkResponse> push(const RepoHandle& repo, PushArgs args) {
    auto run = prepare_network_run(repo, args.remote, RewriteMode::Push);
    if (!run) return std::move(run).error();
    std::vector<std::string> local;
    std::optional<CheckedName> branch;
    if (args.branch) {
        local = local_branches(repo);
        // A refspec or a name only the remote has goes to Git unchanged.
        auto matched = match_local_branch(local, args.branch->view());
        if (matched) branch = checked(*matched, "Branch");
        if (!branch) branch = args.branch;
    }
    std::optional<Lease> lease;
    if (args.force) {
        std::optional<std::string_view> r, b;
        if (args.remote) r = args.remote->view();
        if (branch) b = branch->view();
        lease = push_lease(repo, r, b, run->remotes);
    }
    auto first = run_network(repo, network_call(push_args(lease, args.set_upstream, args.remote, branch), *run));
    if (first) return ok_answer(repo);
    GitCommandError e = std::move(first).error();
    if (args.set_upstream || !e.git_stderr || !is_no_upstream_error(*e.git_stderr)) return e;
    return push_setting_upstream(repo, args, run->remotes, local, std::move(e));
}

}  // namespace lb
