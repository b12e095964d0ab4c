#pragma once
// The machine formats of Git output that several command areas share, and their parsers. The
// parsers are pure functions over the captured text and never fail: missing fields read as empty
// text, unreadable numbers as 0, unusable records are skipped.
//
//   auto args = build_log_args(100, 0, /*all_refs=*/false);   // then append revisions, "--", paths
//   auto out = run_git_checked(h, args);
//   std::vector<CommitInfo> commits = parse_log_records(out->out, remote_names);
//
//   auto st = run_git_checked(h, stash_list_args());
//   std::vector<StashEntry> stashes = parse_stash_records(st->out);
//
// Fields and records are separated by NUL ("%x00" and -z). Git cuts every message and name at a
// NUL byte, so no commit or stash text can contain one: a crafted message cannot shift fields or
// forge a record. Callers must not add options that print anything else between records (such as
// --stat or --name-status) to these runs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_commit.h"

namespace lb {

// Fields of one log record, in order.
inline constexpr std::size_t kLogFields = 11;   // %H %h %s %b %an %ae %cn %ce %P %at %D
inline constexpr std::size_t kStashFields = 4;  // %gd %s %H %at

// "log", "-z", "--format=...", "--max-count={}", "--skip={}", and with all_refs
// "--exclude=refs/larchbow/*", "--exclude=refs/worktree/larchbow/*", "--all".
std::vector<std::string> build_log_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs);
// "stash", "list", "-z", "--format=%gd%x00%s%x00%H%x00%at".
std::vector<std::string> stash_list_args();

// Every record of a run made with build_log_args, in output order. `remote_names` decide which
// decorations are remote-tracking branches (empty: "origin" and "upstream").
std::vector<CommitInfo> parse_log_records(std::string_view out, std::span<const std::string> remote_names);
// One record: its fields separated by NUL, without the record's own terminator.
CommitInfo parse_log_record(std::string_view record, std::span<const std::string> remote_names);
// The %D field.
std::vector<RefDecoration> parse_ref_decorations(std::string_view field,
                                                 std::span<const std::string> remote_names);

// Every record of a run made with stash_list_args; records without a valid "stash@{N}" are skipped.
std::vector<StashEntry> parse_stash_records(std::string_view out);
// One record (fields separated by NUL), or nothing.
std::optional<StashEntry> parse_stash_record(std::string_view record);

// One-letter status text of a status code: A C D R U ? ! by the first character, else "M".
std::string_view status_letter(std::string_view code);
FileStatus new_parsed_path_entry(std::string path, std::optional<std::string> old_path, char status,
                                 bool staged);

// Every field between separators, empty ones included; the empty text is one empty field.
std::vector<std::string_view> split_fields(std::string_view text, char sep);
std::vector<std::string_view> split_fields(std::string_view text, std::string_view sep);
// Lines (a CR before the LF dropped), trimmed, empty ones dropped, copied in order.
std::vector<std::string> collect_trimmed_lines(std::string_view text);

// Reads the NUL-separated fields of Git's -z output one at a time; empty fields are returned too.
class NulFields {
  public:
    explicit NulFields(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        auto nul = text_.find('\0', pos_);
        if (nul == std::string_view::npos) nul = text_.size();
        auto field = text_.substr(pos_, nul - pos_);
        pos_ = nul + 1;
        return field;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);
bool is_unicode_space(char32_t c);
// Whether `s` holds a Unicode white-space character; `pos`/`len` give the first one's bytes.
bool find_unicode_space(std::string_view s, std::size_t& pos, std::size_t& len);

// The decimal rule: an optional "+" or "-", then one or more ASCII digits and nothing else, within
// a signed 64-bit range; anything else reads as 0.
std::int64_t parse_decimal(std::string_view s);
// Git's seconds as milliseconds; a value whose product would overflow reads as 0.
std::int64_t seconds_to_millis(std::int64_t seconds);

}  // namespace lb
