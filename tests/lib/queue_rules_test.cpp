// Every command's queue rule is the one its row carries, and the rows agree with the interface's
// lists: exclusive, read, no queue; every other command names no open repository.
#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "src/app/command_table.h"

namespace lb {
namespace {

// Names are compared with the rows' names character for character. A command whose rule becomes
// Exclusive has to be entered here and the count in the test raised with it.
constexpr std::string_view kExclusive[] = {
    "fs_delete_repo_file",
    "fs_write_repo_file",
    "git_apply_lines",
    "git_apply_patch",
    "git_bisect_bad",
    "git_bisect_good",
    "git_bisect_reset",
    "git_bisect_skip",
    "git_bisect_start",
    "git_blame",
    "git_branch_create",
    "git_branch_delete",
    "git_branch_rename",
    "git_checkout",
    "git_checkout_ours",
    "git_checkout_theirs",
    "git_cherry_pick",
    "git_commit",
    "git_commit_template_set",
    "git_composer_apply_card",
    "git_composer_begin",
    "git_composer_discard",
    "git_composer_finish",
    "git_composer_keep",
    "git_composer_plan_trees",
    "git_composer_restore",
    "git_discard",
    "git_fetch",
    "git_flow_finish",
    "git_flow_init",
    "git_flow_start",
    // Listed by the interface as needing no queue, but they change the repository (its
    // configuration, hooks, .gitattributes) and so wait for what is queued before them.
    "git_gpg_set_signing_key",
    "git_lfs_install",
    "git_lfs_track",
    "git_lfs_untrack",
    "git_maintenance_run",
    "git_merge",
    "git_merge_abort",
    "git_merge_continue",
    "git_open_merge_tool",
    "git_pull",
    "git_push",
    "git_rebase",
    "git_rebase_abort",
    "git_rebase_interactive",
    "git_reflog",
    "git_remote_add",
    "git_remote_branch_delete",
    "git_remote_remove",
    "git_remote_set_url",
    "git_repo_hook_toggle",
    "git_repo_set_hooks_path",
    "git_reset",
    "git_revert",
    "git_search",
    "git_sparse_checkout_action",
    "git_sparse_checkout_set",
    "git_stage",
    "git_stash_apply",
    "git_stash_drop",
    "git_stash_pop",
    "git_stash_save",
    "git_submodule_add",
    "git_submodule_init",
    "git_submodule_list",
    "git_submodule_remove",
    "git_submodule_sync",
    "git_submodule_update",
    "git_tag_create",
    "git_tag_delete",
    "git_tag_push",
    "git_unstage",
    "git_worktree_add",
    "git_worktree_list",
    "git_worktree_lock",
    "git_worktree_remove",
};
// A command may stand in one of the three lists only; moving one here from another list changes
// both counts but not the total.
constexpr std::string_view kRead[] = {
    "fs_read_repo_file",
    "git_backup_list",
    "git_branch_cleanup_candidates",
    "git_branch_list",
    "git_composer_pending",
    "git_conflicts",
    "git_create_patch",
    "git_diff",
    "git_diff_branches",
    "git_diff_commit_file",
    "git_diff_file",
    "git_log",
    "git_log_file",
    "git_read_blob",
    "git_remote_list",
    "git_show_commit_files",
    "git_sparse_checkout_status",
    "git_stash_list",
    "git_status",
    "git_tag_list",
};
// These expect QueueRule::None, which is not the same as being left out: a command in no list is
// expected to carry NoRepository.
constexpr std::string_view kNoQueue[] = {
    "git_commit_template_get", "git_config_get",     "git_flow_status", "git_lfs_env",
    "git_lfs_ls_files",        "git_open_diff_tool", "git_repo_hooks",  "git_resolve_ref",
    "git_set_identity",        "pty_spawn",          "repo_pr_templates",
};

TEST(QueueRules, EveryRowCarriesTheRuleOfItsList) {
    // The fixed sizes make each addition or removal a deliberate change in two places.
    EXPECT_EQ(std::size(kExclusive), 76u);
    EXPECT_EQ(std::size(kRead), 20u);
    EXPECT_EQ(std::size(kNoQueue), 11u);
    std::map<std::string_view, QueueRule> listed;
    // emplace keeps the first entry when a name comes again, so a repeated name does not replace a
    // rule but leaves the map one short.
    for (auto n : kExclusive) listed.emplace(n, QueueRule::Exclusive);
    for (auto n : kRead) listed.emplace(n, QueueRule::Read);
    for (auto n : kNoQueue) listed.emplace(n, QueueRule::None);
    // 76 + 20 + 11 = 107 names, all different. With a name listed twice the map has 106 entries,
    // and the test stops here because the expected rule of that name would depend on the order of
    // the loops.
    ASSERT_EQ(listed.size(), 107u) << "a name is in two lists";
    for (const CommandRow& row : all_commands()) {
        auto it = listed.find(row.name);
        // The loop goes over the command table, so a new command that works on a repository fails
        // here until it is listed: without an entry it is held to NoRepository.
        const QueueRule want = it == listed.end() ? QueueRule::NoRepository : it->second;
        // Compared as integers so that a failure prints two readable numbers, with the command's
        // name beside them.
        EXPECT_EQ(static_cast<int>(row.queue), static_cast<int>(want)) << row.name;
    }
}

}  // namespace
}  // namespace lb
