/*
 * Holds the arguments for showing, making, applying and saving patches. The kinds in
 * LB_DIFF_REQUESTS decide how a NUL is treated: paths refuse it with the path wording, patch texts
 * keep it, and ids and revisions refuse it as arguments. Apart from SavePatchRequest, which names
 * no repository, the records start with a required repo_id.
 */
#pragma once
// Request records: Diffs and patches.
// Conventions and how a record is declared: records/requests.h.
#include <optional>
#include <string>

namespace lb {

// git_diff
struct DiffRequest {
    std::string repo_id;
    // Three states: none, false and true. Being Nullable, it needs its element in the array form:
    // [repo_id, null] gives none, while [repo_id] alone is refused.
    std::optional<bool> staged;
};

// git_diff_file
struct DiffFileRequest {
    std::string repo_id;
    std::string path;
    // A plain flag, unlike DiffRequest::staged: leaving it out means false, and null is a type
    // error.
    bool staged = false;
};

// git_apply_lines
struct ApplyLinesRequest {
    std::string repo_id;
    std::string path;
    // Free text, so patch lines that contain a NUL arrive whole.
    std::string patch;
    bool reverse = false;
    bool worktree = false;
    bool confirm = false;
};

// git_show_commit_files
struct ShowCommitFilesRequest {
    std::string repo_id;
    std::string sha;
};

// git_diff_commit_file
struct DiffCommitFileRequest {
    std::string repo_id;
    std::string sha;
    std::string path;
};

// git_create_patch
struct CreatePatchRequest {
    std::string repo_id;
    bool staged = false;
};

// git_apply_patch
struct ApplyPatchRequest {
    std::string repo_id;
    std::string content;
    bool check_only = false;
};

// git_diff_branches
struct DiffBranchesRequest {
    std::string repo_id;
    // Base comes before head in the array form, and swapped texts would decode without an error.
    std::string base;
    std::string head;
};

// save_patch_file
struct SavePatchRequest {
    std::string content;
    // Declared as a Path, so a NUL is refused with the path message although the key is file_name.
    std::string file_name;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_DIFF_REQUESTS(X)                                                                        \
    X(DiffRequest, F(repo_id, Required), F(staged, Nullable))                                      \
    X(DiffFileRequest, F(repo_id, Required), F(path, Required, Path), F(staged, Default))          \
    X(ApplyLinesRequest, F(repo_id, Required), F(path, Required, Path), F(patch, Required, Free),  \
      F(reverse, Default), F(worktree, Default), F(confirm, Default))                              \
    X(ShowCommitFilesRequest, F(repo_id, Required), F(sha, Required))                              \
    X(DiffCommitFileRequest, F(repo_id, Required), F(sha, Required), F(path, Required, Path))      \
    X(CreatePatchRequest, F(repo_id, Required), F(staged, Default))                                \
    X(ApplyPatchRequest, F(repo_id, Required), F(content, Required, Free), F(check_only, Default)) \
    X(DiffBranchesRequest, F(repo_id, Required), F(base, Required), F(head, Required))             \
    X(SavePatchRequest, F(content, Required, Free), F(file_name, Required, Path))

}  // namespace lb
