#pragma once
// The operations of the Git Flow area: its configuration (read, status, init) and the start and
// finish of feature, release and hotfix branches. Rows: flow_commands.cpp.
//
// The six settings live under the keys the git-flow command-line extension uses, so both read the
// same model. A repository counts as initialised when both branch keys can be read.
#include <optional>
#include <string>
#include <string_view>

#include "records/answers.h"
#include "records/answers_worktree.h"
#include "records/requests_flow.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- Configuration ----

GitFlowConfig gitflow_config_default();
// `git config --get key`, as written; none when the key is not set, an error when Git gives no answer.
Result<std::optional<std::string>> gitflow_config_value(const RepoHandle& repo, Lit key);
// None when either branch key is not set; absent prefixes keep their defaults. A read Git fails is
// the error.
Result<std::optional<GitFlowConfig>> load_gitflow_config(const RepoHandle& repo);
// Whether refs/heads/{name} is there; false for a name no branch can bear. A repository Git can't
// read is the error, never "no such branch".
Result<bool> local_branch_exists(const RepoHandle& repo, std::string_view name);
// Git's rules for a branch name (those of `check-ref-format --branch`, without the "@{-n}"
// shorthands that name another branch); empty, dash-prefixed or blank-edged names fail.
bool flow_branch_name_ok(std::string_view name);

Result<GitFlowStatusResponse> flow_status(const RepoHandle& repo, const GitFlowRequest& req);
Result<OkResponse> flow_init(const RepoHandle& repo, const GitFlowInitRequest& req);

// ---- Start and finish ----

struct FlowStartArgs {
    FlowKind kind = FlowKind::feature;
    std::string name;  // trimmed
};
Result<Prepared<FlowStartArgs>> check_flow_start(App& app, const GitFlowStartRequest& req);
Result<OkResponse> flow_start(const RepoHandle& repo, FlowStartArgs args);

struct FlowFinishArgs {
    FlowKind kind = FlowKind::feature;
    std::string name;  // trimmed
    bool delete_branch = true;
    bool rebase = false;
    std::optional<std::string> tag_message;  // trimmed; none when blank
};
Result<Prepared<FlowFinishArgs>> check_flow_finish(App& app, const GitFlowFinishRequest& req);
// Merges with --no-ff into the main branch (release, hotfix), tags it, then into the development
// branch. A finish that stopped (conflicts left for the user to commit) can be run again: what is
// merged merges nothing new, and a tag that names what the finish tags (the main branch's tip,
// with the flow branch merged into it) is kept. What the state before the first change decides
// stops the finish before it changes anything: a tag of that name anywhere else, a tag in the way
// of its name, a worktree that has a branch checked out that the finish checks out or deletes
// after a change, a worktree rebasing or bisecting a branch that the finish checks out or deletes
// (or whose rebase moves the branch to delete), an upstream that lacks commits of the branch to
// delete or would lack those its rebase makes, a branch to delete that is the development or the
// main branch itself. Past the first change only Git stops it (conflicts, files in the way, hooks,
// a failed signing). The branches go to Git by names that no tag of the same name can stand for.
Result<OkResponse> flow_finish(const RepoHandle& repo, FlowFinishArgs args);

// "merge", "--no-ff", "--no-overwrite-ignore", "--message=" message, "--", branch (its full
// reference).
GitArgs flow_merge_args(std::string_view message, const ArgValue& branch);

}  // namespace lb
