#pragma once
// Reading backups back: the reference records and the file lists of their commits.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/answers_backup.h"
#include "records/requests_backup.h"
#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/run_error.h"

namespace lb {

// The operation of git_backup_list (a read: it starts after what was queued before it).
Result<BackupListResponse> read_backup_list(const RepoHandle& repo, const BackupListRequest& req);

// Every backup of the repository with its files, as `git_backup_list` answers it. Errors carry
// the handle's `repo_id`. When the file lists of all backups together pass the output cap, they
// are listed backup by backup, so that one huge backup can't hide all the others. `max_output` is
// the cap of each file-listing run.
Result<BackupListResponse> list_backups(const RepoHandle& repo, std::size_t max_output = kMaxGitOutput);

// One backup from the four fields of its reference record; `files` is left empty.
BackupEntry backup_entry_from_record(std::string_view name, std::string_view oid, std::string_view subject,
                                     std::string_view body);

// The operation and kind of a backup, from its commit subject or, for a pin, its reference name.
std::pair<std::string, BackupKind> parse_backup_subject(std::string_view ref_name, std::string_view subject);

// The text after "Larchbow-Worktree: " on the first line that starts with it, or nothing.
std::optional<std::string> backup_worktree_trailer(std::string_view body);

// Every entry of the output of `backup_refs_args()`, newest first (by time, then by name, both
// descending).
std::vector<BackupEntry> parse_backup_refs(std::string_view out);

// The changed files per commit from the output of `backup_files_args()`.
std::map<std::string, std::vector<BackupFileEntry>, std::less<>> parse_backup_files(std::string_view raw);

// The listing of every backup reference in the format parse_backup_refs reads.
GitArgs backup_refs_args();
// The file listing that `parse_backup_files` reads; commit ids go on stdin, one per line.
GitArgs backup_files_args();

}  // namespace lb
