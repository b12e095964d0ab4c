#pragma once
// Request records: The branching flow (Git Flow).
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

#include "records/request_enum.h"

namespace lb {

#define LB_FLOW_KIND_VARIANTS(V) V(feature, "feature") V(release, "release") V(hotfix, "hotfix")
LB_REQUEST_ENUM(FlowKind, LB_FLOW_KIND_VARIANTS)

// git_flow_status
struct GitFlowRequest {
    std::string repo_id;
};

// The Git Flow settings: `config` of GitFlowInitRequest, and also part of the git_flow_status
// answer. Every field is required when decoded.
struct GitFlowConfig {
    std::string master;
    std::string develop;
    std::string feature;
    std::string release;
    std::string hotfix;
    std::string version_tag;
};

// git_flow_init
struct GitFlowInitRequest {
    std::string repo_id;
    GitFlowConfig config;
};

// git_flow_start
struct GitFlowStartRequest {
    std::string repo_id;
    FlowKind kind = FlowKind::feature;  // required
    std::string name;
};

// git_flow_finish
struct GitFlowFinishRequest {
    std::string repo_id;
    FlowKind kind = FlowKind::feature;  // required
    std::string name;
    bool delete_branch = true;
    bool rebase = false;
    std::optional<std::string> tag_message;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_FLOW_REQUESTS(X)                                                                                 \
    X(GitFlowRequest, F(repo_id, Required))                                                                 \
    X(GitFlowConfig, F(master, Required), F(develop, Required), F(feature, Required), F(release, Required), \
      F(hotfix, Required), F(version_tag, Required))                                                        \
    X(GitFlowInitRequest, F(repo_id, Required), F(config, Required))                                        \
    X(GitFlowStartRequest, F(repo_id, Required), F(kind, Required), F(name, Required))                      \
    X(GitFlowFinishRequest, F(repo_id, Required), F(kind, Required), F(name, Required),                     \
      F(delete_branch, Default), F(rebase, Default), F(tag_message, Optional, Free))

}  // namespace lb
