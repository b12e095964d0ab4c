/*
 * Holds the arguments of the branch, tag and reference commands as plain data. The structs supply
 * storage and starting values, while LB_BRANCHES_REQUESTS tells the decoder which keys to read and
 * which may be missing, so a field added to a struct alone is never filled from JSON. The order of
 * entries in that list also sets the positions in the array form, so moving a field changes what
 * an existing array means.
 */
#pragma once
// Request records: Branches, tags and reference resolution.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

#include "records/request_enum.h"

namespace lb {

// One list feeds both the enumerators and their texts, so position ties them together: tag has
// value 1 and to_text reads texts[1], which is "tag". Reordering the list keeps the pairs matched
// but changes the numeric values.
#define LB_REF_KIND_VARIANTS(V) V(branch, "branch") V(tag, "tag") V(commit, "commit")
LB_REQUEST_ENUM(RefKind, LB_REF_KIND_VARIANTS)

// git_branch_list
struct BranchListRequest {
    std::string repo_id;
    bool include_remotes = false;
};

// git_branch_create
struct BranchCreateRequest {
    std::string repo_id;
    std::string name;
    // None means absent or null; an empty text still counts as a given value.
    std::optional<std::string> start_point;
    bool checkout = false;
    bool force = false;
    // Default rather than Required, unlike in BranchDeleteRequest: a request without it still
    // decodes, with false.
    bool confirm = false;
};

// git_checkout
struct CheckoutRequest {
    std::string repo_id;
    std::string ref;
    bool detach = false;
    bool force = false;
    bool confirm = false;
};

// git_branch_rename
struct BranchRenameRequest {
    std::string repo_id;
    std::string old_name;
    std::string new_name;
};

// git_branch_delete
struct BranchDeleteRequest {
    std::string repo_id;
    std::string name;
    // Listed before force, so the array form [repo_id, name, true] is complete and leaves force
    // false.
    bool confirm = false;  // required
    bool force = false;
};

// git_branch_cleanup_candidates
struct CleanupCandidatesRequest {
    std::string repo_id;
    std::string base;
};

// git_resolve_ref
struct ResolveRefRequest {
    std::string repo_id;
    // The initializer only gives a record built in C++ a definite value; a request without kind is
    // refused, not taken as a branch.
    RefKind kind = RefKind::branch;  // required
    std::string name;
};

// git_tag_list
struct TagListRequest {
    std::string repo_id;
};

// git_tag_create
struct TagCreateRequest {
    std::string repo_id;
    std::string name;
    std::optional<std::string> ref;
    // Of kind Free, so a NUL passes decoding here, while the one in a commit's message is refused.
    std::optional<std::string> message;
    bool annotated = false;
};

// git_tag_delete
struct TagDeleteRequest {
    std::string repo_id;
    std::string name;
    bool confirm = false;  // required
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_BRANCHES_REQUESTS(X)                                                                              \
    X(BranchListRequest, F(repo_id, Required), F(include_remotes, Default))                                  \
    X(BranchCreateRequest, F(repo_id, Required), F(name, Required), F(start_point, Optional),                \
      F(checkout, Default), F(force, Default), F(confirm, Default))                                          \
    X(CheckoutRequest, F(repo_id, Required), F(ref, Required), F(detach, Default), F(force, Default),        \
      F(confirm, Default))                                                                                   \
    X(BranchRenameRequest, F(repo_id, Required), F(old_name, Required), F(new_name, Required))               \
    X(BranchDeleteRequest, F(repo_id, Required), F(name, Required), F(confirm, Required), F(force, Default)) \
    X(CleanupCandidatesRequest, F(repo_id, Required), F(base, Required))                                     \
    X(ResolveRefRequest, F(repo_id, Required), F(kind, Required), F(name, Required))                         \
    X(TagListRequest, F(repo_id, Required))                                                                  \
    X(TagCreateRequest, F(repo_id, Required), F(name, Required), F(ref, Optional),                           \
      F(message, Optional, Free), F(annotated, Default))                                                     \
    X(TagDeleteRequest, F(repo_id, Required), F(name, Required), F(confirm, Required))

}  // namespace lb
