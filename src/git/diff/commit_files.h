#pragma once
// The changed files of one commit, from a single run of
//   diff-tree -M --no-commit-id -r --root --diff-merges=first-parent --raw --numstat -z <sha>
// which prints every file's raw record (status) and then every file's numstat record (counts),
// NUL-terminated and unquoted, so names with blanks, quotes or non-ASCII characters come through
// as they are. `--root` makes the first commit list its files; `-M` makes a moved file one rename
// record (plumbing detects renames only when asked).
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_diff.h"
#include "src/git/process/args.h"

namespace lb {

GitArgs commit_files_args(const CheckedName& sha);

// The files in the order of the raw records, each with the counts of its numstat record (0 and 0
// when there is none, and for binary files). A rename ("R" with two names) gives `path` the new
// name and `old_path` the former one; every other record takes its first name. Never fails.
std::vector<CommitFileChange> parse_commit_files(std::string_view out);

}  // namespace lb
