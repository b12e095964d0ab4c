/*
 * Holds the arguments of the log, blame, bisect, reflog and search commands. Limits are unsigned
 * and optional, which keeps "not given" apart from an explicit 0. Two presences are used for them
 * in LB_HISTORY_REQUESTS: the log records need the element in the array form, while the reflog and
 * search records let it be missing.
 */
#pragma once
// Request records: History: the log and the history tools (blame, bisect, the reflog, commit search).
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lb {

// git_log
struct LogRequest {
    std::string repo_id;
    // Nullable, as is skip, so the shortest array form is [repo_id, null, null]; all_refs then
    // stays true and both lists stay empty.
    std::optional<std::uint32_t> max_count;
    std::optional<std::uint32_t> skip;
    bool all_refs = true;
    // A missing key leaves the list empty, but null is a type error, here and for solo_refs.
    std::vector<std::string> hidden_refs;
    std::vector<std::string> solo_refs;
};

// git_log_file
struct LogFileRequest {
    std::string repo_id;
    std::string path;
    std::optional<std::uint32_t> max_count;
};

// git_blame
struct BlameRequest {
    std::string repo_id;
    std::string path;
    std::optional<std::string> git_ref;
};

// git_bisect_start
struct BisectStartRequest {
    std::string repo_id;
    // Listed before good, so a two-element array [repo_id, x] sets bad and leaves good none.
    std::optional<std::string> bad;
    std::optional<std::string> good;
};

// git_bisect_good, git_bisect_bad
struct BisectRefRequest {
    std::string repo_id;
    std::optional<std::string> git_ref;
};

// git_bisect_skip, git_bisect_reset
struct BisectResetRequest {
    std::string repo_id;
};

// git_reflog
struct ReflogRequest {
    std::string repo_id;
    // Optional, so [repo_id] alone decodes here, unlike for LogFileRequest.
    std::optional<std::uint32_t> max_count;
};

// git_search
struct SearchRequest {
    std::string repo_id;
    std::string query;
    // A plain text rather than a request enumeration, so decoding accepts a value it does not
    // know.
    std::optional<std::string> search_type;
    std::optional<std::uint32_t> max_count;
    std::optional<std::string> after;
    std::optional<std::string> before;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_HISTORY_REQUESTS(X)                                                                           \
    X(LogRequest, F(repo_id, Required), F(max_count, Nullable), F(skip, Nullable), F(all_refs, Default), \
      F(hidden_refs, Default), F(solo_refs, Default))                                                    \
    X(LogFileRequest, F(repo_id, Required), F(path, Required, Path), F(max_count, Nullable))             \
    X(BlameRequest, F(repo_id, Required), F(path, Required, Path), F(git_ref, Optional))                 \
    X(BisectStartRequest, F(repo_id, Required), F(bad, Optional), F(good, Optional))                     \
    X(BisectRefRequest, F(repo_id, Required), F(git_ref, Optional))                                      \
    X(BisectResetRequest, F(repo_id, Required))                                                          \
    X(ReflogRequest, F(repo_id, Required), F(max_count, Optional))                                       \
    X(SearchRequest, F(repo_id, Required), F(query, Required), F(search_type, Optional),                 \
      F(max_count, Optional), F(after, Optional), F(before, Optional))

}  // namespace lb
