#pragma once
// Branch listing: the argument list of the one `git branch` run that lists branches with their
// upstream, tracking counts and tip commit, and its parser. Also the reading of the cleanup
// candidates' listings and the start-point normaliser of branch creation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_branches.h"

namespace lb {

// Fields are separated by NUL: a subject may hold any other character, and with a printable
// separator a crafted subject would shift the date (and anything after it) out of place. The last
// field, the symbolic target, tells the remote's HEAD alias apart from real remote branches.
inline constexpr std::string_view kBranchListFormat =
    "%(HEAD)%00%(refname:short)%00%(refname)%00%(upstream:short)%00%(upstream:track,nobracket)%00"
    "%(objectname:short)%00%(subject)%00%(creatordate:unix)%00%(symref)";

// "branch" ["-a"] "--format" <format>. No sort option: Git's own order is kept. Git computes the
// ahead/behind counts of every branch inside this one run.
std::vector<std::string> build_branch_list_args(bool include_remotes);

// One record per listed branch, in output order. Never fails; malformed lines give defaults. A
// remote's HEAD alias (refs/remotes/<remote>/HEAD) is not a branch and is left out.
std::vector<BranchInfo> parse_branch_list(std::string_view out);

// The `name` of the first current record, or the empty text.
std::string current_branch_name(const std::vector<BranchInfo>& branches);

// A start point as the interface may hand it over: "(1a2b3c4)" becomes "1a2b3c4"; blanks only give
// none; anything else is returned trimmed, parentheses included.
std::optional<std::string> strip_parentheses(std::string_view value);

// Cleanup candidates from the three listings: local branches ("name\0date\0upstream" lines), the
// names merged into the base (one per line) and the checked-out branch (trimmed by the caller).
std::vector<CleanupCandidate> parse_cleanup_candidates(std::string_view branches_out,
                                                       std::string_view merged_out, std::string_view current,
                                                       std::string_view base);

}  // namespace lb
