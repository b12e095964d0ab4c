#pragma once
// Request records: Merge, conflicts, reset, cherry-pick and revert.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

#include "records/request_enum.h"

namespace lb {

#define LB_RESET_MODE_VARIANTS(V) V(soft, "soft") V(mixed, "mixed") V(hard, "hard")
LB_REQUEST_ENUM(ResetMode, LB_RESET_MODE_VARIANTS)

// git_merge_continue, git_conflicts
struct RepoIdOnlyRequest {
    std::string repo_id;
};

// git_merge
struct MergeRequest {
    std::string repo_id;
    std::string branch;
    bool no_ff = false;
    bool squash = false;
};

// git_merge_abort
struct MergeAbortRequest {
    std::string repo_id;
    bool confirm = false;  // required
};

// git_checkout_ours, git_checkout_theirs
struct CheckoutConflictSideRequest {
    std::string repo_id;
    std::string path;
    bool stage = true;
};

// git_reset
struct ResetRequest {
    std::string repo_id;
    ResetMode mode = ResetMode::soft;  // required
    std::optional<std::string> target;
    bool confirm = false;  // required
};

// git_cherry_pick, git_revert
struct ShaRequest {
    std::string repo_id;
    std::string sha;
    bool confirm = false;  // required
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_MERGE_REQUESTS(X)                                                                            \
    X(RepoIdOnlyRequest, F(repo_id, Required))                                                          \
    X(MergeRequest, F(repo_id, Required), F(branch, Required), F(no_ff, Default), F(squash, Default))   \
    X(MergeAbortRequest, F(repo_id, Required), F(confirm, Required))                                    \
    X(CheckoutConflictSideRequest, F(repo_id, Required), F(path, Required, Path), F(stage, Default))    \
    X(ResetRequest, F(repo_id, Required), F(mode, Required), F(target, Optional), F(confirm, Required)) \
    X(ShaRequest, F(repo_id, Required), F(sha, Required), F(confirm, Required))

}  // namespace lb
