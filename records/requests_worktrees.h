#pragma once
// Request records: Worktrees.
// Conventions and how a record is declared: records/requests.h.
#include <optional>
#include <string>

namespace lb {

// git_worktree_list
struct WorktreeListRequest {
    std::string repo_id;
};

// git_worktree_add
struct WorktreeAddRequest {
    std::string repo_id;
    std::string path;
    std::optional<std::string> branch;
};

// git_worktree_remove
struct WorktreeRemoveRequest {
    std::string repo_id;
    std::string path;
    bool force = false;
    bool confirm = false;  // required
};

// git_worktree_lock
struct WorktreeLockRequest {
    std::string repo_id;
    std::string path;
    bool lock = false;  // required
    std::optional<std::string> reason;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_WORKTREES_REQUESTS(X)                                                               \
    X(WorktreeListRequest, F(repo_id, Required))                                               \
    X(WorktreeAddRequest, F(repo_id, Required), F(path, Required, Path), F(branch, Optional))  \
    X(WorktreeRemoveRequest, F(repo_id, Required), F(path, Required, Path), F(force, Default), \
      F(confirm, Required))                                                                    \
    X(WorktreeLockRequest, F(repo_id, Required), F(path, Required, Path), F(lock, Required),   \
      F(reason, Optional, Free))

}  // namespace lb
