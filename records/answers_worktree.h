/*
 * Plain records for these answers, with the functions that turn them into JSON. A list answer
 * holds its items by value; encode writes a whole answer, and write_json writes one item or the
 * config nested in it.
 */
#pragma once
// The answers of worktrees, submodules, sparse checkout and Git Flow.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/requests_flow.h"

namespace lb {

// Declared only, since the writer is just passed by reference here.
class JsonWriter;

struct WorktreeInfo {
    std::string path;  // exactly as Git lists it
    std::string head;
    std::string branch;  // without "refs/heads/"; empty when detached or bare
    bool bare = false;
    bool main = false;
    bool locked = false;
    // Kept apart from `locked`, because a worktree can be locked without a reason.
    std::optional<std::string> lock_reason;
};

struct WorktreeListResponse {
    std::string repo_id;
    std::vector<WorktreeInfo> worktrees;
};

struct WorktreeRemoveResponse {
    std::string repo_id;
    // Starts true, unlike the other flags here.
    bool ok = true;
    std::uint64_t ignored_skipped = 0;
};

struct SubmoduleInfo {
    std::string path;
    std::string sha;
    std::string url;
    std::string status;  // "clean", "modified", "uninitialized", "conflict", "unknown"
};

struct SubmoduleListResponse {
    std::string repo_id;
    std::vector<SubmoduleInfo> submodules;
};

struct SparseStatusResponse {
    std::string repo_id;
    bool enabled = false;
    bool cone = false;
    std::vector<std::string> paths;
};

struct GitFlowStatusResponse {
    std::string repo_id;
    bool initialized = false;
    // write_json names the members one by one, so a member added to this type must be added there
    // too.
    GitFlowConfig config;
};

void write_json(JsonWriter& w, const WorktreeInfo& w_info);
void write_json(JsonWriter& w, const SubmoduleInfo& s);
void write_json(JsonWriter& w, const GitFlowConfig& c);
std::string encode(const WorktreeListResponse& r);
std::string encode(const WorktreeRemoveResponse& r);
std::string encode(const SubmoduleListResponse& r);
std::string encode(const SparseStatusResponse& r);
std::string encode(const GitFlowStatusResponse& r);

}  // namespace lb
