#pragma once
// Request records: Backups.
// Conventions and how a record is declared: records/requests.h.
#include <string>

namespace lb {

// git_backup_list
struct BackupListRequest {
    std::string repo_id;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_BACKUP_REQUESTS(X) X(BackupListRequest, F(repo_id, Required))

}  // namespace lb
