#pragma once
// Argument lists and small rules of the history commands. Pure functions, no Git run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/args.h"

namespace lb {

inline constexpr std::uint32_t kLogDefaultCount = 50;
inline constexpr std::uint32_t kLogFileDefaultCount = 100;
inline constexpr std::uint32_t kLogMaxCount = 50'000;

// The page size actually asked of Git: `fallback` when absent, at least 1, at most 50,000.
std::uint32_t settle_log_count(std::optional<std::uint32_t> requested, std::uint32_t fallback);

// Whether `ref` may be used as a graph filter reference: "refs/" at its start, no white space, none
// of "*", ":", "?", "[" and no "..". Such a text can never be read by Git as an option or as a
// range or pattern.
bool is_log_ref_filter(std::string_view ref);

// The main history run, with full reference names in the decorations (log_decorations.h). Solo
// references win: only they are walked, with nothing excluded. Else, with `all_refs`, every
// reference but the product's own namespaces, the stash and the hidden references; else the
// history of HEAD. Hidden references may be any text: each is the value of its own "--exclude=".
GitArgs build_log_query_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs,
                             const std::vector<std::string>& hidden_refs,
                             const std::vector<CheckedName>& solo_refs);

// One log record for each of the given commit ids, without walking their history.
GitArgs build_log_page_args(const std::vector<ObjectId>& shas);

// The history of one repository-relative path across every reference (but the product's own) and
// across renames.
GitArgs build_log_file_args(std::uint32_t max_count, const RepoPath& path);

// Whether Git's standard error says that the repository has no commits yet.
bool is_empty_repo_error(std::string_view stderr_text);

}  // namespace lb
