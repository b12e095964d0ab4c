#pragma once
// Answers of the working-tree diffs and of commit inspection, and their encoders.
//
// A diff can be tens of megabytes, so the hunk headers and line contents are views into the Git
// output they were parsed from (or into the file text a new-file listing was read from); whoever
// holds the records keeps that text alive and unchanged until they are encoded. Only paths are
// copied.
//
//   std::string out = ...;                                   // Git's diff output, kept
//   DiffResponse r{handle.repo_id, parse_unified_diff(out)};
//   reply.ok(encode(r));
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lb {

class JsonWriter;

enum class DiffLineKind : std::uint8_t { Add, Del, Context };
// "add", "del", "context".
std::string_view diff_line_kind_text(DiffLineKind k);

struct DiffLine {
    DiffLineKind type = DiffLineKind::Context;
    std::string_view content;  // without the marker and without the line feed
};

struct DiffHunk {
    std::string_view header;  // the whole "@@ ... @@ heading" line
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 0;
    std::vector<DiffLine> lines;
};

struct FileDiff {
    std::string path;
    std::string status = "M";
    std::vector<DiffHunk> hunks;
    bool is_binary = false;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
};

// git_diff, git_diff_file.
struct DiffResponse {
    std::string repo_id;
    std::vector<FileDiff> files;
};

struct CommitFileChange {
    std::string path;
    std::optional<std::string> old_path;  // a rename's former path; key left out when absent
    std::string status;                   // one letter
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
};

// git_show_commit_files.
struct CommitFilesResponse {
    std::string repo_id;
    std::string sha;
    std::vector<CommitFileChange> files;
};

// git_diff_commit_file.
struct CommitFileDiffResponse {
    std::string repo_id;
    std::string sha;
    FileDiff file;
};

// Writes one FileDiff as a value (keys path, status, hunks, is_binary, additions, deletions).
void write_json(JsonWriter& w, const FileDiff& f);
void write_json(JsonWriter& w, const CommitFileChange& c);

std::string encode(const DiffResponse& r);
std::string encode(const CommitFilesResponse& r);
std::string encode(const CommitFileDiffResponse& r);

}  // namespace lb
