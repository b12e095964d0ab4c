#pragma once
// Request records: The history composer.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <string>
#include <vector>

namespace lb {

// git_composer_begin, git_composer_pending
struct ComposerRepoRequest {
    std::string repo_id;
};

// git_composer_plan_trees
struct ComposerPlanRequest {
    std::string repo_id;
    std::string run_id;
    std::vector<std::vector<std::string>> cards;
};

// git_composer_apply_card
struct ComposerApplyRequest {
    std::string repo_id;
    std::string run_id;
    std::uint32_t k = 0;  // required
    std::string expected_head;
    std::string expected_pre_tree;
    std::string tree;
    std::string message;
};

// git_composer_discard, git_composer_finish, git_composer_keep, git_composer_restore
struct ComposerRunRequest {
    std::string repo_id;
    std::string run_id;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_COMPOSER_REQUESTS(X)                                                           \
    X(ComposerRepoRequest, F(repo_id, Required))                                          \
    X(ComposerPlanRequest, F(repo_id, Required), F(run_id, Required), F(cards, Required)) \
    X(ComposerApplyRequest, F(repo_id, Required), F(run_id, Required), F(k, Required),    \
      F(expected_head, Required), F(expected_pre_tree, Required), F(tree, Required),      \
      F(message, Required, Message))                                                      \
    X(ComposerRunRequest, F(repo_id, Required), F(run_id, Required))

}  // namespace lb
