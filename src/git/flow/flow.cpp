// Git Flow: configuration, status, init, start and finish.
#include "src/git/flow/flow.h"

#include <functional>
#include <utility>

#include "src/git/backup/backup.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

constexpr std::string_view kNotInitialized = "Git Flow is not initialized";
constexpr std::string_view kSameBranches = "main and develop must be different branches";
constexpr std::string_view kDirty = "commit or stash your changes before finishing";
constexpr std::string_view kInvalidTag = "invalid tag name";
constexpr std::string_view kBackupOp = "gitflow-finish";

GitCommandError refusal(std::string message, std::string_view repo_id) {
    return with_repo_id(invalid_argument_error(message), repo_id);
}

bool has_unicode_space(std::string_view s) {
    std::size_t at = 0;
    std::size_t len = 0;
    return find_unicode_space(s, at, len);
}

std::string_view prefix_of(const GitFlowConfig& c, FlowKind kind) {
    switch (kind) {
        case FlowKind::feature: return c.feature;
        case FlowKind::release: return c.release;
        case FlowKind::hotfix: return c.hotfix;
    }
    return c.feature;
}

// A branch name from the configuration, or made of its prefix and a checked name, as Git may take
// it: no option, nothing Git would read as another revision. None for any other text.
std::optional<CheckedName> flow_branch(std::string_view name) {
    if (name.empty() || name.front() == '-' || trim_unicode(name) != name) return std::nullopt;
    auto b = require_branch_name(name, "branch", "branch");
    if (!b) return std::nullopt;
    return std::move(*b);
}

std::optional<std::string> commit_of(const RepoHandle& repo, GitCall call) {
    auto r = run_git(repo, std::move(call));
    if (!r) return std::nullopt;
    return std::string(trim_unicode(r->out));
}

// The commit that the reference `prefix` + `name` names, or none.
std::optional<std::string> commit_of(const RepoHandle& repo, Lit prefix, const CheckedName& name) {
    GitCall call{"rev-parse", "--verify", "-q"};
    call.args.join(prefix, name, "^{commit}");
    return commit_of(repo, std::move(call));
}

std::optional<std::string> head_commit(const RepoHandle& repo) {
    return commit_of(repo, GitCall{"rev-parse", "--verify", "-q", "HEAD^{commit}"});
}

Result<std::string> trimmed_name(const std::string& name) {
    const auto t = trim_unicode(name);
    if (auto r = reject_dash_prefixed(t, "Name"); !r) return std::move(r).error();
    return std::string(t);
}

// A checkout that refuses to write over ignored files (branch checkout does the same): Git names
// them, and they stay as they are.
Result<void> checkout(const RepoHandle& repo, const CheckedName& branch) {
    GitArgs a{"checkout", "--no-overwrite-ignore"};
    a.add(branch);
    a.end_of_options();
    if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    return {};
}

// Git's merge and rebase write over ignored files that the branches they bring in track, whatever
// they are told: those files, and any untracked one in the way, are kept in a backup first.
Result<void> keep_files_in_the_way(const RepoHandle& repo,
                                   std::initializer_list<std::reference_wrapper<const CheckedName>> branches) {
    std::vector<std::string> in_the_way;
    for (const CheckedName& branch : branches) {
        auto tip = commit_of(repo, "refs/heads/", branch);
        const auto id = tip ? ObjectId::from_git(*tip) : std::nullopt;
        if (!id) return refusal("branch " + branch.str() + " does not exist", repo.repo_id);
        auto found = untracked_in_the_way(repo.path, *id);
        if (!found) return with_repo_id(backup_failed_error(kBackupOp, std::move(found).error()), repo.repo_id);
        in_the_way.insert(in_the_way.end(), found->begin(), found->end());
    }
    if (in_the_way.empty()) return {};
    const std::span<const std::string> kept(in_the_way);
    if (auto b = take_safety_backup(repo.path, kBackupOp, kept, kept); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    return {};
}

// The rebase checks out the branch, then the new base, then writes each replayed commit's changes;
// Git deletes an ignored folder where one of them brings a file, a repository of its own in it
// included (a commit that a later one takes back leaves no trace in either tip).
Result<void> refuse_nested_repo_in_replay(const RepoHandle& repo, const CheckedName& branch, const CheckedName& onto) {
    const auto tip = ProgramArg::made_here("refs/heads/" + branch.str());
    const auto base = ProgramArg::made_here("refs/heads/" + onto.str());
    const std::reference_wrapper<const ArgValue> excluded[] = {base};
    const TreeWrites replayed[] = {whole_tree_writes(tip), whole_tree_writes(base),
                                   range_writes(tip, excluded, WrittenSide::Result, RangeMerges::Left)};
    if (auto r = refuse_nested_repo_in_the_way(repo.path, replayed); !r)
        return with_repo_id(backup_failed_error(kBackupOp, std::move(r).error()), repo.repo_id);
    return {};
}

Result<void> merge_into(const RepoHandle& repo, const CheckedName& target, const CheckedName& branch) {
    if (auto r = checkout(repo, target); !r) return r;
    if (auto r = keep_files_in_the_way(repo, {branch}); !r) return r;
    const std::string message = "Merge branch '" + branch.str() + "' into " + target.str();
    auto merged = run_git(repo, flow_merge_args(message, branch));
    if (merged) return {};
    // Only a merge Git left in progress is the user's to resolve; any other failure (an ignored
    // or untracked file in the way, a refusal) is Git's own error.
    if (detect_conflict_operation(repo) == ConflictOperation::merge) {
        auto e = git_error(ErrorCode::GitCommandFailed, "merging " + branch.str() + " into " + target.str() +
                                                            " stopped on conflicts; resolve them, commit, then "
                                                            "finish again");
        return with_repo_id(std::move(e), repo.repo_id);
    }
    return std::move(merged).error();
}

}  // namespace

// ---- Configuration ----

GitFlowConfig gitflow_config_default() {
    return GitFlowConfig{"main", "develop", "feature/", "release/", "hotfix/", ""};
}

std::optional<std::string> gitflow_config_value(const RepoHandle& repo, Lit key) {
    GitCall call{"config", "--get"};
    call.args.add(key);
    auto r = run_git(repo, std::move(call));
    if (!r) return std::nullopt;
    return std::string(trim_unicode(r->out));
}

std::optional<GitFlowConfig> load_gitflow_config(const RepoHandle& repo) {
    auto master = gitflow_config_value(repo, "gitflow.branch.master");
    if (!master) return std::nullopt;
    auto develop = gitflow_config_value(repo, "gitflow.branch.develop");
    if (!develop) return std::nullopt;
    GitFlowConfig c = gitflow_config_default();
    c.master = std::move(*master);
    c.develop = std::move(*develop);
    if (auto v = gitflow_config_value(repo, "gitflow.prefix.feature")) c.feature = std::move(*v);
    if (auto v = gitflow_config_value(repo, "gitflow.prefix.release")) c.release = std::move(*v);
    if (auto v = gitflow_config_value(repo, "gitflow.prefix.hotfix")) c.hotfix = std::move(*v);
    c.version_tag = gitflow_config_value(repo, "gitflow.prefix.versiontag").value_or("");
    return c;
}

bool local_branch_exists(const RepoHandle& repo, std::string_view name) {
    const auto branch = flow_branch(name);
    if (!branch) return false;  // no branch can bear that name
    GitCall call{"rev-parse", "--verify", "-q"};
    call.args.join("refs/heads/", *branch);
    return run_git(repo, std::move(call)).has_value();
}

bool flow_branch_name_ok(std::string_view name) {
    return flow_branch(name).has_value();
}

Result<GitFlowStatusResponse> flow_status(const RepoHandle& repo, const GitFlowRequest&) {
    if (auto loaded = load_gitflow_config(repo)) return GitFlowStatusResponse{repo.repo_id, true, std::move(*loaded)};
    GitFlowConfig c = gitflow_config_default();
    if (!local_branch_exists(repo, "main") && local_branch_exists(repo, "master")) c.master = "master";
    return GitFlowStatusResponse{repo.repo_id, false, std::move(c)};
}

Result<OkResponse> flow_init(const RepoHandle& repo, const GitFlowInitRequest& req) {
    const GitFlowConfig& c = req.config;
    const auto master = flow_branch(c.master);
    if (!master) return refusal("invalid branch name: " + c.master, repo.repo_id);
    const auto develop = flow_branch(c.develop);
    if (!develop) return refusal("invalid branch name: " + c.develop, repo.repo_id);
    if (c.master == c.develop) return refusal(std::string(kSameBranches), repo.repo_id);
    for (const auto* prefix : {&c.feature, &c.release, &c.hotfix, &c.version_tag}) {
        if (prefix->empty()) continue;
        // A line break is white space too: no value written below can carry one.
        if (prefix->front() == '-' || has_unicode_space(*prefix))
            return refusal("invalid prefix: " + *prefix, repo.repo_id);
    }
    if (!local_branch_exists(repo, c.master)) return refusal("branch " + c.master + " does not exist", repo.repo_id);
    if (!local_branch_exists(repo, c.develop)) {
        GitArgs a{"branch"};
        a.end_of_options();
        a.add(*develop).add(*master);
        if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    }
    // Each value passed the checks above: a branch name, or a prefix that is empty or holds no
    // white space and no leading "-".
    const auto write = [&](Lit key, const std::string& value) -> Result<void> {
        GitArgs a{"config", "--local"};
        a.add(key);
        if (value.empty()) {
            a.add("");
        } else {
            auto checked = require_arg(value, "value");
            if (!checked) return with_repo_id(std::move(checked).error(), repo.repo_id);
            a.add(*checked);
        }
        if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
        return {};
    };
    if (auto r = write("gitflow.branch.master", c.master); !r) return std::move(r).error();
    if (auto r = write("gitflow.branch.develop", c.develop); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.feature", c.feature); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.release", c.release); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.hotfix", c.hotfix); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.versiontag", c.version_tag); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// ---- Start and finish ----

GitArgs flow_merge_args(std::string_view message, const CheckedName& branch) {
    GitArgs a{"merge", "--no-ff", "--no-overwrite-ignore"};
    a.option("--message=", message);
    a.end_of_options();
    a.add(branch);
    return a;
}

Result<Prepared<FlowStartArgs>> check_flow_start(App& app, const GitFlowStartRequest& req) {
    auto name = trimmed_name(req.name);
    if (!name) return std::move(name).error();
    return in_repo(app, req.repo_id, FlowStartArgs{req.kind, std::move(*name)});
}

Result<OkResponse> flow_start(const RepoHandle& repo, FlowStartArgs args) {
    auto c = load_gitflow_config(repo);
    if (!c) return refusal(std::string(kNotInitialized), repo.repo_id);
    const std::string branch = std::string(prefix_of(*c, args.kind)) + args.name;
    const auto new_branch = args.name.empty() ? std::nullopt : flow_branch(branch);
    if (!new_branch) return refusal("invalid branch name: " + branch, repo.repo_id);
    const std::string& base = args.kind == FlowKind::hotfix ? c->master : c->develop;
    const auto base_branch = flow_branch(base);
    if (!base_branch || !local_branch_exists(repo, base))
        return refusal("branch " + base + " does not exist", repo.repo_id);
    GitArgs a{"checkout", "--no-overwrite-ignore", "-b"};
    a.add(*new_branch).add(*base_branch);
    a.end_of_options();
    if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<FlowFinishArgs>> check_flow_finish(App& app, const GitFlowFinishRequest& req) {
    auto name = trimmed_name(req.name);
    if (!name) return std::move(name).error();
    FlowFinishArgs args{req.kind, std::move(*name), req.delete_branch, req.rebase, std::nullopt};
    if (req.tag_message) {
        const auto m = trim_unicode(*req.tag_message);
        if (!m.empty()) args.tag_message = std::string(m);
    }
    return in_repo(app, req.repo_id, std::move(args));
}

Result<OkResponse> flow_finish(const RepoHandle& repo, FlowFinishArgs args) {
    auto c = load_gitflow_config(repo);
    if (!c) return refusal(std::string(kNotInitialized), repo.repo_id);
    const std::string branch = std::string(prefix_of(*c, args.kind)) + args.name;
    const auto finished = args.name.empty() ? std::nullopt : flow_branch(branch);
    if (!finished || !local_branch_exists(repo, branch))
        return refusal("branch " + branch + " does not exist", repo.repo_id);
    const auto master = flow_branch(c->master);
    if (!master || !local_branch_exists(repo, c->master))
        return refusal("branch " + c->master + " does not exist", repo.repo_id);
    const auto develop = flow_branch(c->develop);
    if (!develop || !local_branch_exists(repo, c->develop))
        return refusal("branch " + c->develop + " does not exist", repo.repo_id);

    auto status = run_git(repo, GitCall{"status", "--porcelain", "--untracked-files=no"});
    if (!status) return std::move(status).error();
    if (!trim_unicode(status->out).empty()) return refusal(std::string(kDirty), repo.repo_id);

    if (args.kind != FlowKind::feature) {
        const std::string tag = c->version_tag + args.name;
        // Git judges the tag's name; one that would read as an option does not reach it.
        const auto tag_name = require_arg(tag, "tag name");
        if (!tag_name) return refusal(std::string(kInvalidTag), repo.repo_id);
        GitCall format{"check-ref-format"};
        format.args.join("refs/tags/", *tag_name);
        if (!run_git(repo, std::move(format))) return refusal(std::string(kInvalidTag), repo.repo_id);
        const auto other_tag = [&] {
            return refusal("tag " + tag + " already exists on another commit than " + c->master + "'s merge of " +
                               branch,
                           repo.repo_id);
        };
        // An existing tag is kept only where a finish that stopped after tagging left it: on the
        // main branch's merged commit. Anywhere else it would mark another commit as the release.
        if (auto tagged = commit_of(repo, "refs/tags/", *tag_name)) {
            if (tagged != commit_of(repo, "refs/heads/", *master)) return other_tag();
        }
        if (auto r = merge_into(repo, *master, *finished); !r) return std::move(r).error();
        if (auto tagged = commit_of(repo, "refs/tags/", *tag_name)) {
            if (tagged != head_commit(repo)) return other_tag();
        } else {
            GitArgs a{"tag", "-a"};
            a.option("--message=", args.tag_message.value_or(tag));
            a.end_of_options();
            a.add(*tag_name);
            if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
        }
        if (auto r = merge_into(repo, *develop, *finished); !r) return std::move(r).error();
    } else {
        if (args.rebase) {
            if (auto r = refuse_nested_repo_in_replay(repo, *finished, *develop); !r) return std::move(r).error();
            if (auto r = keep_files_in_the_way(repo, {*finished, *develop}); !r) return std::move(r).error();
            GitArgs a{"rebase"};
            a.add(*develop).add(*finished);
            if (auto r = run_git(repo, std::move(a)); !r) {
                // Git keeps a stopped rebase in progress: the finish can't start again until the
                // user has continued or aborted it.
                if (detect_conflict_operation(repo) != ConflictOperation::rebase) return std::move(r).error();
                auto e = git_error(ErrorCode::GitCommandFailed,
                                   "rebasing " + branch + " onto " + c->develop +
                                       " stopped; resolve the conflicts and continue or abort the rebase, "
                                       "then finish again");
                e.git_stderr = std::move(r).error().git_stderr;
                return with_repo_id(std::move(e), repo.repo_id);
            }
        }
        if (auto r = merge_into(repo, *develop, *finished); !r) return std::move(r).error();
    }
    if (args.delete_branch) {
        GitArgs a{"branch", "-d"};
        a.end_of_options();
        a.add(*finished);
        if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    }
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
