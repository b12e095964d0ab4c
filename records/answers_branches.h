#pragma once
// Answers of the branch, tag, remote and reference-resolution commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/answers_commit.h"

namespace lb {

class JsonWriter;

struct BranchInfo {
    std::string name;
    std::string full_name;
    bool current = false;
    std::optional<std::string> remote;    // left out when absent
    std::optional<std::string> upstream;  // left out when absent
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::optional<std::string> last_commit_sha;      // left out when absent
    std::optional<std::string> last_commit_message;  // left out when absent
    std::optional<std::int64_t> last_commit_date;    // milliseconds; left out when absent
    // The full reference name ("refs/heads/x", "refs/remotes/origin/x"), which names this branch
    // and nothing else where another reference shares its short name; left out for the entry of
    // a detached HEAD.
    std::optional<std::string> ref_name;
};

struct BranchListResponse {
    std::string repo_id;
    std::string current;
    std::vector<BranchInfo> branches;
};

struct CleanupCandidate {
    std::string name;
    std::int64_t last_commit_unix = 0;    // seconds, not milliseconds
    std::optional<std::string> upstream;  // null when absent
    bool merged = false;
};

struct CleanupCandidatesResponse {
    std::string repo_id;
    std::string base;
    std::vector<CleanupCandidate> branches;
};

struct TagInfo {
    std::string name;
    std::string sha;
    std::optional<std::string> message;  // left out when absent
    std::optional<GitIdentity> tagger;   // left out when absent
    bool is_annotated = false;
    std::optional<std::string> ref_name;  // "refs/tags/<name>"; left out when absent
};

struct TagListResponse {
    std::string repo_id;
    std::vector<TagInfo> tags;
};

struct RemoteInfo {
    std::string name;
    std::string fetch_url;
    std::string push_url;
};

struct RemoteListResponse {
    std::string repo_id;
    std::vector<RemoteInfo> remotes;
};

struct ResolveRefResponse {
    std::string repo_id;
    std::optional<std::string> sha;  // null when nothing resolved
};

void write_json(JsonWriter& w, const BranchInfo& b);
void write_json(JsonWriter& w, const CleanupCandidate& c);
void write_json(JsonWriter& w, const TagInfo& t);
void write_json(JsonWriter& w, const RemoteInfo& r);

std::string encode(const BranchListResponse& r);
// The same answer from its branches array (write_json for each branch between begin_array and
// end_array), written before the current branch is known: the rest is put around it in place.
void finish_branch_list_response(std::string& branches_array, std::string_view repo_id,
                                 std::string_view current);
std::string encode(const CleanupCandidatesResponse& r);
std::string encode(const TagListResponse& r);
// The same answer written as the tags are read: open, write_json for each tag, close.
void open_tag_list_response(JsonWriter& w, std::string_view repo_id);
void close_tag_list_response(JsonWriter& w);
std::string encode(const RemoteListResponse& r);
std::string encode(const ResolveRefResponse& r);

}  // namespace lb
