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

// git_create_patch: the patch text, answered as a JSON string.
struct PatchText {
    std::string text;
};

// save_patch_file: the path the patch was written to, or none when the dialog was cancelled
// (answered as null).
struct SavedPatch {
    std::optional<std::string> path;
};

// The parts of the JSON text of a diff answer, for a writer that produces it while it reads a diff.
// The encoders here are made of the same parts, so both give the same bytes. A file's hunks, and
// a hunk's lines, are separated by commas.
namespace diff_json {
// {"repo_id":…,"files":[  …  ]}
void append_response_open(std::string& out, std::string_view repo_id);
void append_response_close(std::string& out);
// {"path":…,"status":…,"hunks":[  …  ],"is_binary":…,"additions":…,"deletions":…}
void append_file_open(std::string& out, std::string_view path, std::string_view status);
void append_file_close(std::string& out, bool is_binary, std::uint32_t additions, std::uint32_t deletions);
// {"header":…,"old_start":…,"old_lines":…,"new_start":…,"new_lines":…,"lines":[  …  ]}
// (the hunk's `lines` are not written)
void append_hunk_open(std::string& out, const DiffHunk& h);
void append_hunk_close(std::string& out);
// {"type":…,"content":…}
void append_line(std::string& out, DiffLineKind type, std::string_view content);
}  // namespace diff_json

// Writes one FileDiff as a value (keys path, status, hunks, is_binary, additions, deletions).
void write_json(JsonWriter& w, const FileDiff& f);
void write_json(JsonWriter& w, const CommitFileChange& c);

std::string encode(const DiffResponse& r);
std::string encode(const CommitFilesResponse& r);
std::string encode(const CommitFileDiffResponse& r);
std::string encode(const PatchText& r);
std::string encode(const SavedPatch& r);

}  // namespace lb
