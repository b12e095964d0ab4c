#pragma once
// Request records: Rebase.
// Conventions and how a record is declared: records/requests.h.
#include <optional>
#include <string>
#include <vector>

namespace lb {

// git_rebase
struct RebaseRequest {
    std::string repo_id;
    std::string onto;
    bool interactive = false;
};

// One element of RebaseInteractiveRequest::todo_list.
struct RebaseTodoItem {
    std::string action;
    std::string sha;
    std::optional<std::string> new_message;
};

// git_rebase_interactive
struct RebaseInteractiveRequest {
    std::string repo_id;
    std::string onto;
    std::vector<RebaseTodoItem> todo_list;
};

// git_rebase_abort
struct RebaseAbortRequest {
    std::string repo_id;
    bool confirm = false;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_REBASE_REQUESTS(X)                                                                    \
    X(RebaseRequest, F(repo_id, Required), F(onto, Required), F(interactive, Default))           \
    X(RebaseTodoItem, F(action, Required), F(sha, Required), F(new_message, Optional, Message))  \
    X(RebaseInteractiveRequest, F(repo_id, Required), F(onto, Required), F(todo_list, Required)) \
    X(RebaseAbortRequest, F(repo_id, Required), F(confirm, Default))

}  // namespace lb
