#pragma once
// The machine formats of Git output that several command areas share, and their parsers. Each
// format and its reader come from one field table (record_format.h). The parsers are pure
// functions over the captured text and never fail: missing fields read as empty text, unreadable
// numbers as 0, unusable records are skipped.
//
//   auto page = run_git(repo, build_log_args(100, 0, /*all_refs=*/false));   // then revisions, paths
//   std::vector<CommitInfo> commits = parse_log_records(page->out, remote_names);
//   std::vector<StashEntry> stashes = parse_stash_records(run_git(repo, stash_list_args())->out);
//
// Fields and records are separated by NUL ("%x00" and -z). Callers must not add options that print
// anything else between records (such as --stat or --name-status) to these runs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_commit.h"
#include "src/git/process/args.h"
#include "src/git/process/plumbing_formats.h"
#include "src/git/process/text.h"

namespace lb {

// The commit record format (%H %h %s %b %an %ae %cn %ce %P %at %D), for "--format=".
std::string log_format();
// The references that %D names, as Git's defaults decorate them: HEAD, branches, tags,
// remote-tracking branches, the stash and replaced objects, each named ("--decorate-refs=HEAD",
// ...), so that a log.excludeDecoration of the user's hides none of them and uncovers no other.
GitArgs& add_log_decoration_refs(GitArgs& args);
// "log", "-z", "--format=...", "--max-count={}", "--skip={}", the decoration references, and with
// all_refs "--exclude=refs/larchbow/*", "--exclude=refs/worktree/larchbow/*", "--all".
GitArgs build_log_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs);
// "stash", "list", "-z", "--format=%gd%x00%s%x00%H%x00%at".
GitArgs stash_list_args();

// Every record of a run made with build_log_args, in output order. `remote_names` decide which
// decorations are remote-tracking branches (empty: "origin" and "upstream").
std::vector<CommitInfo> parse_log_records(std::string_view out, std::span<const std::string> remote_names);
// One record: its fields separated by NUL, without the record's own terminator.
CommitInfo parse_log_record(std::string_view record, std::span<const std::string> remote_names);
// The %D field.
std::vector<RefDecoration> parse_ref_decorations(std::string_view field,
                                                 std::span<const std::string> remote_names);

// The position N a stash selector "stash@{N}" names (white space around it ignored), or nothing.
std::optional<std::uint32_t> stash_selector_position(std::string_view selector);

// Every record of a run made with stash_list_args; records without a valid "stash@{N}" are skipped.
std::vector<StashEntry> parse_stash_records(std::string_view out);

}  // namespace lb
