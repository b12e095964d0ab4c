#pragma once
// Request records: The stash.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lb {

// git_stash_list
struct StashListRequest {
    std::string repo_id;
};

// git_stash_pop, git_stash_apply
struct StashIndexRequest {
    std::string repo_id;
    std::uint32_t index = 0;  // required
    std::optional<std::string> sha;
};

// git_stash_drop
struct StashDropRequest {
    std::string repo_id;
    std::uint32_t index = 0;  // required
    std::string sha;
    bool confirm = false;  // required
};

// git_stash_save
struct StashSaveRequest {
    std::string repo_id;
    std::optional<std::string> message;
    bool include_untracked = false;
    bool staged_only = false;
    std::vector<std::string> paths;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_STASH_REQUESTS(X)                                                                                \
    X(StashListRequest, F(repo_id, Required))                                                               \
    X(StashIndexRequest, F(repo_id, Required), F(index, Required), F(sha, Optional))                        \
    X(StashDropRequest, F(repo_id, Required), F(index, Required), F(sha, Required), F(confirm, Required))   \
    X(StashSaveRequest, F(repo_id, Required), F(message, Optional, Message), F(include_untracked, Default), \
      F(staged_only, Default), F(paths, Default, Path))

}  // namespace lb
