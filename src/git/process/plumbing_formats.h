#pragma once
// The plumbing formats that several areas read or write beside the log's: hunk headers, "--raw -z"
// records, reference listings and index input. One reader or writer each, pure functions over the
// text (parsers.cpp), each fuzzed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/args.h"
#include "src/git/process/text.h"

namespace lb {

// ---- Unified diff hunk headers ----

struct HunkRange {
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 1;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 1;
};
// Reads "@@ -a[,b] +c[,d] @@...": only the words between the two "@@" marks count (a CR at the
// line's end is dropped). Fails when a range is missing or not a number, or when both starts are 0.
std::optional<HunkRange> read_hunk_header(std::string_view line);

// ---- Raw diff records ("--raw -z") ----

// ":<old mode> <new mode> <old id> <new id> <status>", then the path, or for a rename or copy
// (status "R…" or "C…", with its score) the former path and the new one; each field ends in NUL.
// Views into the output.
struct RawChange {
    std::string_view old_mode, new_mode, old_id, new_id;
    std::string_view status;
    std::string_view path;                     // the new path
    std::optional<std::string_view> old_path;  // renames and copies
};
// The record whose head is `head` (a field that starts with ':'), its paths taken from `fields`.
// Nothing when the head is not five words with a status, or a path is missing.
std::optional<RawChange> read_raw_change(std::string_view head, NulFields& fields);

// ---- Reference listings ----

// One reference of a "for-each-ref" run made with ref_rows_args.
struct RefRow {
    std::string id;    // the object the reference names
    std::string name;  // its full name
};
// "for-each-ref" "--format=..." of RefRow records; patterns and options follow.
GitArgs ref_rows_args();
std::vector<RefRow> parse_ref_rows(std::string_view out);

// ---- Index input ("update-index -z --index-info") ----

// Appends one entry at stage 0: mode, space, id, tab, path, NUL. Nothing is quoted: with -z the
// path is taken byte for byte up to its NUL, which no path holds.
void append_index_info(std::string& out, std::string_view mode, std::string_view id, std::string_view path);

}  // namespace lb
