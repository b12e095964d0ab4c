#pragma once
// Request records: The change watcher.
// Conventions and how a record is declared: records/requests.h.
#include <string>

namespace lb {

// watcher_start, watcher_stop
struct WatcherRepoRequest {
    std::string repo_id;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_WATCHER_REQUESTS(X) X(WatcherRepoRequest, F(repo_id, Required))

}  // namespace lb
