#pragma once
// Request records: Remotes.
// Conventions and how a record is declared: records/requests.h.
#include <string>

namespace lb {

// git_remote_list
struct RemoteListRequest {
    std::string repo_id;
};

// git_remote_add
struct RemoteAddRequest {
    std::string repo_id;
    std::string name;
    std::string url;
};

// git_remote_set_url
struct RemoteSetUrlRequest {
    std::string repo_id;
    std::string name;
    std::string url;
};

// git_remote_remove
struct RemoteRemoveRequest {
    std::string repo_id;
    std::string name;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_REMOTES_REQUESTS(X)                                                        \
    X(RemoteListRequest, F(repo_id, Required))                                        \
    X(RemoteAddRequest, F(repo_id, Required), F(name, Required), F(url, Required))    \
    X(RemoteSetUrlRequest, F(repo_id, Required), F(name, Required), F(url, Required)) \
    X(RemoteRemoveRequest, F(repo_id, Required), F(name, Required))

}  // namespace lb
