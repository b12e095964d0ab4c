#pragma once
// Placing the current branch's stash entries in one page of history (the log's page). Pure functions
// over parsed records, no Git run.
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_commit.h"

namespace lb {

// The name of the page's checked-out branch: the first "HEAD -> name" decoration in page order, or
// empty when the page shows none.
std::string branch_from_page(const std::vector<CommitInfo>& page);

// The entries that belong to `current_branch`: all of them when it is empty or "HEAD" (nothing is
// known to filter by), else those whose branch equals it.
std::vector<StashEntry> stash_entries_for_branch(std::vector<StashEntry> entries,
                                                 std::string_view current_branch);

// Whether any entry's commit is among the page's commits.
bool page_holds_stash_commit(const std::vector<CommitInfo>& page, const std::vector<StashEntry>& entries);

// The commit ids of entries that the page doesn't hold, in entry order, each once.
std::vector<std::string> missing_stash_commits(const std::vector<CommitInfo>& page,
                                               const std::vector<StashEntry>& entries);

// Adds `stash_commits` (the records of missing_stash_commits' ids) to the page and gives every
// entry's commit its "stash@{N}" decoration (once). The page keeps Git's order: each added commit
// stands in front of the first page commit that is older than it, and always in front of its own
// parents, so children still come before their parents.
std::vector<CommitInfo> place_stash_commits(std::vector<CommitInfo> page,
                                            std::vector<CommitInfo> stash_commits,
                                            const std::vector<StashEntry>& entries);

}  // namespace lb
