#pragma once
// The answers of the history composer: the start of a run, the planned trees, the commit of one
// card and the list of runs found in a repository.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lb {

class JsonWriter;

struct ComposerHooks {
    bool pre_commit = false;
    bool prepare_commit_msg = false;
    bool commit_msg = false;
    bool post_commit = false;
};

struct ComposerUnit {
    std::string id;
    std::string path;
    std::optional<std::string> old_path;  // written as null when absent
    std::string kind;                     // "whole" or "hunk"
    std::string status;
    std::string text;
};

struct ComposerBeginResponse {
    std::string run_id;
    std::string head_sha;
    std::string index_tree;
    std::string branch;
    ComposerHooks hooks;
    std::vector<ComposerUnit> units;
};

struct ComposerTreesResponse {
    std::vector<std::string> trees;
};

struct ComposerApplyResponse {
    std::string head_sha;
};

struct ComposerPendingRun {
    std::string run_id;
    std::uint32_t created = 0;
    bool done = false;
};

// The answer of `git_composer_pending`: a bare array.
struct ComposerPendingResponse {
    std::vector<ComposerPendingRun> runs;
};

void write_json(JsonWriter& w, const ComposerHooks& h);
void write_json(JsonWriter& w, const ComposerUnit& u);
void write_json(JsonWriter& w, const ComposerPendingRun& r);
std::string encode(const ComposerBeginResponse& r);
std::string encode(const ComposerTreesResponse& r);
std::string encode(const ComposerApplyResponse& r);
std::string encode(const ComposerPendingResponse& r);

}  // namespace lb
