#pragma once
// The operations of the repository area. Rows: repo_commands.cpp.
#include "records/answers.h"
#include "records/answers_repo.h"
#include "records/requests_repo.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// Opening, activating and closing (the registry itself; no queue).
TextResult<RepoInfo> open_repo(App& app, const OpenRepoRequest& req);
TextResult<RepoInfo> activate_repo(App& app, const ActivateRepoRequest& req);
TextResult<OkResponse> close_repo(App& app, const CloseRepoRequest& req);

// Status.
Result<Json> read_status(const RepoHandle& repo, const RepoIdRequest& req);

// Staging, unstaging and discarding whole files.
Result<Prepared<std::vector<RepoPath>>> check_stage(App& app, const StageRequest& req);
Result<Prepared<std::vector<RepoPath>>> check_discard(App& app, const DiscardRequest& req);
Result<OkResponse> stage_paths(const RepoHandle& repo, std::vector<RepoPath> paths);
Result<OkResponse> unstage_paths(const RepoHandle& repo, std::vector<RepoPath> paths);
Result<OkResponse> discard_paths(const RepoHandle& repo, std::vector<RepoPath> paths);

// Identity and configuration.
Result<OkResponse> set_identity(const RepoHandle& repo, const SetIdentityRequest& req);
Result<ConfigValueResponse> get_config(const RepoHandle& repo, const ConfigGetRequest& req);

// Making repositories.
Result<InitResponse> init_repo(const InitRepoRequest& req);
Result<CloneResponse> clone_repo(const CloneRequest& req);

// ---- Argument lists ----

// "status --porcelain=v2 -z --branch --no-ahead-behind --untracked-files=all": the status run of
// git_status and of git_discard.
GitArgs status_args();
// "add" ("-f" when `force`) with the paths.
GitArgs add_args(bool force, const std::vector<RepoPath>& paths);
// "reset HEAD" with the paths.
GitArgs unstage_args(const std::vector<RepoPath>& paths);
// An untracked path: "clean -fd -- path"; else, from the index, "checkout -- path".
GitArgs discard_args(const RepoPath& path, bool untracked);

}  // namespace lb
