#pragma once
// Request records: Submodules.
// Conventions and how a record is declared: records/requests.h.
#include <optional>
#include <string>

namespace lb {

// git_submodule_list
struct SubmoduleListRequest {
    std::string repo_id;
};

// git_submodule_init, git_submodule_update, git_submodule_sync
struct SubmodulePathRequest {
    std::string repo_id;
    std::optional<std::string> path;
};

// git_submodule_add
struct SubmoduleAddRequest {
    std::string repo_id;
    std::string url;
    std::string path;
    std::optional<std::string> branch;
};

// git_submodule_remove
struct SubmoduleRemoveRequest {
    std::string repo_id;
    std::string path;
    bool confirm = false;  // required
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_SUBMODULES_REQUESTS(X)                                                           \
    X(SubmoduleListRequest, F(repo_id, Required))                                           \
    X(SubmodulePathRequest, F(repo_id, Required), F(path, Optional, Path))                  \
    X(SubmoduleAddRequest, F(repo_id, Required), F(url, Required), F(path, Required, Path), \
      F(branch, Optional))                                                                  \
    X(SubmoduleRemoveRequest, F(repo_id, Required), F(path, Required, Path), F(confirm, Required))

}  // namespace lb
