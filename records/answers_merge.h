#pragma once
// Answers of merging, listing conflicts and continuing a conflicted operation.
//
// Absent values are written as their record says: `squash_message`, `finished_rebase` and
// `OrigHeadInfo::branch` as null, `ConflictsResponse::operation` by leaving its key out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lb {

class JsonWriter;

// The kind of operation that stands half-way with conflicts. `stash` is never read from a marker:
// it is what unmerged paths without any marker mean (an applied stash that stopped).
enum class ConflictOperation : std::uint8_t { merge, rebase, cherry_pick, revert, stash };
std::string_view conflict_operation_text(ConflictOperation op);

struct ConflictsResponse {
    std::string repo_id;
    std::optional<ConflictOperation> operation;  // key left out when absent
    std::vector<std::string> conflicts;
};

struct MergeResponse {
    std::string repo_id;
    bool ok = true;
    bool completed = false;
    std::vector<std::string> conflicts;
    bool squashed = false;
    std::optional<std::string> squash_message;
};

// What a finished rebase started from.
struct OrigHeadInfo {
    std::string orig_head;
    std::optional<std::string> branch;  // null on a detached HEAD
};

struct ContinueResponse {
    std::string repo_id;
    bool ok = true;
    bool completed = false;
    std::optional<OrigHeadInfo> finished_rebase;
};

void write_json(JsonWriter& w, const OrigHeadInfo& v);

std::string encode(const ConflictsResponse& r);
std::string encode(const MergeResponse& r);
std::string encode(const ContinueResponse& r);

}  // namespace lb
