#pragma once
// Request records: Sparse checkout.
// Conventions and how a record is declared: records/requests.h.
#include <string>
#include <vector>

namespace lb {

// git_sparse_checkout_status
struct SparseRequest {
    std::string repo_id;
};

// git_sparse_checkout_set
struct SparseSetRequest {
    std::string repo_id;
    std::vector<std::string> paths;
};

// git_sparse_checkout_action
struct SparseActionRequest {
    std::string repo_id;
    std::string action;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_SPARSE_REQUESTS(X)                                           \
    X(SparseRequest, F(repo_id, Required))                              \
    X(SparseSetRequest, F(repo_id, Required), F(paths, Required, Path)) \
    X(SparseActionRequest, F(repo_id, Required), F(action, Required))

}  // namespace lb
