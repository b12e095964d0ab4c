// Reference resolution: a branch, tag or commit name turned into the commit it stands for. Joins
// no queue: a deep link is resolved at once, against whatever state Git reports now.
#include <algorithm>

#include "src/git/branches/branch_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/remote_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

bool valid_resolve_name(RefKind kind, std::string_view name) {
    if (is_blank(name) || name.front() == '-') return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (kind == RefKind::commit && !is_hex(name)) return false;
    return true;
}

std::vector<std::string> remote_branch_candidates(std::string first, const std::vector<std::string>& remotes,
                                                  std::string_view name) {
    std::vector<std::string> out;
    out.reserve(remotes.size() + 1);
    out.push_back(std::move(first));
    for (const auto& r : remotes) {
        std::string c = "refs/remotes/";
        c.append(r).append("/").append(name);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> qualify_ref_name(RefKind kind, std::string_view name,
                                          const std::vector<std::string>& remotes) {
    // A full name is that reference: the one way to name a remote-tracking branch that a local
    // branch of the same short name hides.
    const auto full = [&](std::initializer_list<std::string_view> namespaces) {
        return std::any_of(namespaces.begin(), namespaces.end(),
                           [&](std::string_view ns) { return name.starts_with(ns); });
    };
    switch (kind) {
        case RefKind::branch: {
            if (full({"refs/heads/", "refs/remotes/"})) return {std::string(name)};
            // A local branch first, then a branch of that name on any remote, then a
            // remote-tracking branch by its listed name ("origin/x").
            auto out = remote_branch_candidates("refs/heads/" + std::string(name), remotes, name);
            if (name.find('/') != std::string_view::npos) out.push_back("refs/remotes/" + std::string(name));
            return out;
        }
        case RefKind::tag:
            if (full({"refs/tags/"})) return {std::string(name)};
            return {"refs/tags/" + std::string(name)};
        case RefKind::commit:
            return {std::string(name)};
    }
    return {};
}

namespace {

// `rev-parse --verify -q`'s quiet answer for a name that names no commit.
constexpr int kNoSuchCommit = 1;

}  // namespace

GitArgs resolve_candidate_args(const ProgramArg& candidate) {
    GitArgs a{"rev-parse", "--verify", "-q"};
    a.add(candidate);
    return a;
}

Result<Prepared<ResolveArgs>> check_resolve_ref(App& app, const ResolveRefRequest& req) {
    if (!valid_resolve_name(req.kind, req.name)) return invalid_argument_error("invalid ref name");
    // Passes: the rule above is stricter.
    auto name = require_arg(req.name, "ref");
    if (!name) return std::move(name).error();
    return in_repo(app, req.repo_id, ResolveArgs{req.kind, std::move(*name)});
}

Result<ResolveRefResponse> resolve_ref(const RepoHandle& repo, ResolveArgs args) {
    // A candidate that names no commit sends the search on to the next one; a run that fails
    // (a repository Git can't read) is the command's failure, never "no such reference".
    std::vector<std::string> remotes;
    if (args.kind == RefKind::branch) {
        auto names = remote_names(repo);
        if (!names) return std::move(names).error();
        remotes = std::move(*names);
    }
    if (args.kind == RefKind::commit) {
        // Git takes a reference named as these digits over the commit whose id starts so.
        if (auto r = reach_revisions(repo, {&args.name}); !r) return std::move(r).error();
    } else if (args.kind == RefKind::branch) {
        // A local branch is tried before a remote-tracking branch of the same name, which raw Git
        // reads two ways: refused. The candidates name each reference in full, so the name itself
        // stays as sent.
        CheckedName probe = args.name;
        CheckedName* const named[] = {&probe};
        if (auto r = reach_branches(repo, named, BranchReading::Switch); !r) return std::move(r).error();
    }
    ResolveRefResponse r{repo.repo_id, std::nullopt};
    for (auto& candidate : qualify_ref_name(args.kind, args.name.view(), remotes)) {
        // A prefix of ours, the checked name and remote names as `git remote` listed them.
        candidate += "^{commit}";
        auto id = run_git_lookup_id(repo, resolve_candidate_args(ProgramArg::made_here(std::move(candidate))),
                                    kNoSuchCommit);
        if (!id) return std::move(id).error();
        if (*id) {
            r.sha = (*id)->str();
            break;
        }
    }
    return r;
}

}  // namespace lb
