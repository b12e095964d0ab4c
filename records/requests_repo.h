#pragma once
// Request records: Repositories and their working tree: open, close, stage, discard, identity, configuration,
// init and clone. Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lb {

// git_status
struct RepoIdRequest {
    std::string repo_id;
};

// repo_activate
struct ActivateRepoRequest {
    std::string repo_id;
};

// repo_close
struct CloseRepoRequest {
    std::string repo_id;
};

// git_repo_hooks, git_maintenance_run, git_commit_template_get, repo_pr_templates
struct RepoRequest {
    std::string repo_id;
};

// repo_open
struct OpenRepoRequest {
    std::string path;
};

// git_stage, git_unstage
struct StageRequest {
    std::string repo_id;
    std::vector<std::string> paths;
};

// git_discard
struct DiscardRequest {
    std::string repo_id;
    std::vector<std::string> paths;
    bool confirm = false;  // required
};

// git_set_identity
struct SetIdentityRequest {
    std::string repo_id;
    std::string name;
    std::string email;
    std::optional<std::string> profile_id;
    std::optional<std::string> stale_name;
};

// git_config_get
struct ConfigGetRequest {
    std::string repo_id;
    std::string key;
};

// git_init
struct InitRepoRequest {
    std::string path;
    std::optional<std::string> initial_branch;
};

// git_clone
struct CloneRequest {
    std::string url;
    std::string dir;
    std::optional<std::uint32_t> shallow;
    std::optional<bool> single_branch;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_REPO_REQUESTS(X)                                                                 \
    X(RepoIdRequest, F(repo_id, Required))                                                  \
    X(ActivateRepoRequest, F(repo_id, Required))                                            \
    X(CloseRepoRequest, F(repo_id, Required))                                               \
    X(RepoRequest, F(repo_id, Required))                                                    \
    X(OpenRepoRequest, F(path, Required, Path))                                             \
    X(StageRequest, F(repo_id, Required), F(paths, Required, Path))                         \
    X(DiscardRequest, F(repo_id, Required), F(paths, Required, Path), F(confirm, Required)) \
    X(SetIdentityRequest, F(repo_id, Required), F(name, Required), F(email, Required),      \
      F(profile_id, Optional), F(stale_name, Optional))                                     \
    X(ConfigGetRequest, F(repo_id, Required), F(key, Required))                             \
    X(InitRepoRequest, F(path, Required, Path), F(initial_branch, Optional))                \
    X(CloneRequest, F(url, Required), F(dir, Required, Path), F(shallow, Optional),         \
      F(single_branch, Optional))

}  // namespace lb
