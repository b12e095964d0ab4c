#pragma once
// Reading backups back: the reference records and the file lists of their commits.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/answers_backup.h"
#include "records/result.h"
#include "src/git/process/executor.h"
#include "src/git/process/legacy.h"

namespace lb {

// One backup from the four fields of its reference record; `files` is left empty.
BackupEntry backup_entry_from_record(std::string_view name, std::string_view oid, std::string_view subject,
                                     std::string_view body);

// The operation and kind of a backup, from its commit subject or, for a pin, its reference name.
std::pair<std::string, BackupKind> parse_backup_subject(std::string_view ref_name, std::string_view subject);

// The text after "Larchbow-Worktree: " on the first line that starts with it, or nothing.
std::optional<std::string> backup_worktree_trailer(std::string_view body);

// Every entry of `for-each-ref` output in the backup listing format (NUL-separated groups of four),
// newest first (by time, then by name, both descending).
std::vector<BackupEntry> parse_backup_refs(std::string_view out);

// The changed files per commit from `diff-tree --stdin -r -z --name-status --root --always` output.
std::map<std::string, std::vector<BackupFileEntry>, std::less<>> parse_backup_files(std::string_view raw);

// The arguments of the file listing that `parse_backup_files` reads; commit ids go on stdin.
const std::vector<std::string>& backup_files_args();

// Every backup of the repository in `folder` with its files, as `git_backup_list` answers it.
// Errors carry `repo_id`. When the file lists of all backups together pass the output cap, they
// are listed backup by backup, so that one huge backup can't hide all the others.
// `max_output` is the cap of each file-listing run.
Result<BackupListResponse> list_backups(const std::filesystem::path& folder, std::string_view repo_id,
                                        std::size_t max_output = kMaxGitOutput);

}  // namespace lb
