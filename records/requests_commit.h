#pragma once
// Request records: Commits.
// Conventions and how a record is declared: records/requests.h.
#include <string>
#include <vector>

namespace lb {

// git_commit
struct CommitRequest {
    std::string repo_id;
    std::string message;
    bool amend = false;
    bool no_verify = false;
    std::vector<std::string> co_authors;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_COMMIT_REQUESTS(X)                                                                \
    X(CommitRequest, F(repo_id, Required), F(message, Required, Message), F(amend, Default), \
      F(no_verify, Default), F(co_authors, Default))

}  // namespace lb
