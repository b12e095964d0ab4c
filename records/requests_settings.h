#pragma once
// Request records: Repository settings: hooks and the commit template.
// Conventions and how a record is declared: records/requests.h.
#include <optional>
#include <string>

namespace lb {

// git_repo_hook_toggle
struct HookToggleRequest {
    std::string repo_id;
    std::string name;
    bool enable = false;  // required
};

// git_repo_set_hooks_path
struct HooksPathRequest {
    std::string repo_id;
    std::optional<std::string> path;
};

// git_commit_template_set
struct CommitTemplateSetRequest {
    std::string repo_id;
    std::optional<std::string> content;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_SETTINGS_REQUESTS(X)                                                        \
    X(HookToggleRequest, F(repo_id, Required), F(name, Required), F(enable, Required)) \
    X(HooksPathRequest, F(repo_id, Required), F(path, Optional, Path))                 \
    X(CommitTemplateSetRequest, F(repo_id, Required), F(content, Optional, Free))

}  // namespace lb
