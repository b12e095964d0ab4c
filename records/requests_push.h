#pragma once
// Request records: Network runs: fetch, pull, push and the deletion or push of remote references.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

#include "records/request_enum.h"

namespace lb {

#define LB_PULL_MODE_VARIANTS(V) \
    V(config, "config") V(merge, "merge") V(rebase, "rebase") V(ff_only, "ff-only")
LB_REQUEST_ENUM(PullMode, LB_PULL_MODE_VARIANTS)

// git_fetch
struct FetchRequest {
    std::string repo_id;
    std::optional<std::string> remote;
    bool prune = false;
};

// git_pull
struct PullRequest {
    std::string repo_id;
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    PullMode mode = PullMode::config;
};

// git_push
struct PushRequest {
    std::string repo_id;
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    bool force = false;
    bool set_upstream = false;
};

// git_remote_branch_delete
struct RemoteBranchDeleteRequest {
    std::string repo_id;
    std::string remote;
    std::string branch;
    bool confirm = false;  // required
};

// git_tag_push
struct TagPushRequest {
    std::string repo_id;
    std::string remote;
    std::string tag;
    bool delete_ = false;  // JSON key `delete`
    bool confirm = false;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_PUSH_REQUESTS(X)                                                                           \
    X(FetchRequest, F(repo_id, Required), F(remote, Optional), F(prune, Default))                     \
    X(PullRequest, F(repo_id, Required), F(remote, Optional), F(branch, Optional), F(mode, Default))  \
    X(PushRequest, F(repo_id, Required), F(remote, Optional), F(branch, Optional), F(force, Default), \
      F(set_upstream, Default))                                                                       \
    X(RemoteBranchDeleteRequest, F(repo_id, Required), F(remote, Required), F(branch, Required),      \
      F(confirm, Required))                                                                           \
    X(TagPushRequest, F(repo_id, Required), F(remote, Required), F(tag, Required),                    \
      K("delete", delete_, Default), F(confirm, Default))

}  // namespace lb
