#include "src/git/process/queue.h"

#include <algorithm>
#include <array>

namespace lb {

namespace {
thread_local bool t_repo_lock_scope = false;
}  // namespace

RepoLockScope::RepoLockScope() : previous_(t_repo_lock_scope) {
    t_repo_lock_scope = true;
}
RepoLockScope::~RepoLockScope() {
    t_repo_lock_scope = previous_;
}
bool RepoLockScope::active() {
    return t_repo_lock_scope;
}

void RepoLock::Guard::release() {
    if (lock_) std::exchange(lock_, nullptr)->release_permit();
}

RepoLock::Guard RepoLock::acquire() {
    std::unique_lock lk(mutex_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        return Guard(this);
    }
    Waiter w;
    queue_.push_back(&w);
    w.cv.wait(lk, [&] { return w.granted; });
    return Guard(this);
}

std::optional<RepoLock::Guard> RepoLock::acquire(std::stop_token stop) {
    std::unique_lock lk(mutex_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        return Guard(this);
    }
    Waiter w;
    auto it = queue_.insert(queue_.end(), &w);
    w.cv.wait(lk, stop, [&] { return w.granted; });
    if (w.granted) return Guard(this);
    // Abandoned while waiting: leave the queue without ever holding the permit.
    queue_.erase(it);
    return std::nullopt;
}

void RepoLock::release_permit() {
    std::lock_guard lk(mutex_);
    if (queue_.empty()) {
        held_ = false;
        return;
    }
    // The permit passes straight to the head waiter, so no later arrival can overtake it.
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    next->cv.notify_one();
}

bool RepoLock::held() const {
    std::lock_guard lk(mutex_);
    return held_;
}

std::size_t RepoLock::waiting() const {
    std::lock_guard lk(mutex_);
    return queue_.size();
}

void wait_for_repo_queue(RepoLock& lock) {
    lock.acquire().release();
}

namespace {

struct RuleEntry {
    std::string_view name;
    QueueRule rule;
};

constexpr QueueRule X = QueueRule::Exclusive;
constexpr QueueRule R = QueueRule::Read;
constexpr QueueRule N = QueueRule::None;

// Sorted by name.
constexpr std::array kRules = {
    RuleEntry{"fs_delete_repo_file", X},
    RuleEntry{"fs_read_repo_file", R},
    RuleEntry{"fs_write_repo_file", X},
    RuleEntry{"git_apply_lines", X},
    RuleEntry{"git_apply_patch", X},
    RuleEntry{"git_backup_list", R},
    RuleEntry{"git_bisect_bad", X},
    RuleEntry{"git_bisect_good", X},
    RuleEntry{"git_bisect_reset", X},
    RuleEntry{"git_bisect_skip", X},
    RuleEntry{"git_bisect_start", X},
    RuleEntry{"git_blame", X},
    RuleEntry{"git_branch_cleanup_candidates", R},
    RuleEntry{"git_branch_create", X},
    RuleEntry{"git_branch_delete", X},
    RuleEntry{"git_branch_list", R},
    RuleEntry{"git_branch_rename", X},
    RuleEntry{"git_checkout", X},
    RuleEntry{"git_checkout_ours", X},
    RuleEntry{"git_checkout_theirs", X},
    RuleEntry{"git_cherry_pick", X},
    RuleEntry{"git_commit", X},
    RuleEntry{"git_commit_template_get", N},
    RuleEntry{"git_commit_template_set", X},
    RuleEntry{"git_composer_apply_card", X},
    RuleEntry{"git_composer_begin", X},
    RuleEntry{"git_composer_discard", X},
    RuleEntry{"git_composer_finish", X},
    RuleEntry{"git_composer_keep", X},
    RuleEntry{"git_composer_pending", R},
    RuleEntry{"git_composer_plan_trees", X},
    RuleEntry{"git_composer_restore", X},
    RuleEntry{"git_config_get", N},
    RuleEntry{"git_conflicts", R},
    RuleEntry{"git_create_patch", R},
    RuleEntry{"git_diff", R},
    RuleEntry{"git_diff_branches", R},
    RuleEntry{"git_diff_commit_file", R},
    RuleEntry{"git_diff_file", R},
    RuleEntry{"git_discard", X},
    RuleEntry{"git_fetch", X},
    RuleEntry{"git_flow_finish", X},
    RuleEntry{"git_flow_init", X},
    RuleEntry{"git_flow_start", X},
    RuleEntry{"git_flow_status", N},
    RuleEntry{"git_gpg_set_signing_key", N},
    RuleEntry{"git_lfs_env", N},
    RuleEntry{"git_lfs_install", N},
    RuleEntry{"git_lfs_ls_files", N},
    RuleEntry{"git_lfs_track", N},
    RuleEntry{"git_lfs_untrack", N},
    RuleEntry{"git_log", R},
    RuleEntry{"git_log_file", R},
    RuleEntry{"git_maintenance_run", X},
    RuleEntry{"git_merge", X},
    RuleEntry{"git_merge_abort", X},
    RuleEntry{"git_merge_continue", X},
    RuleEntry{"git_open_diff_tool", N},
    RuleEntry{"git_open_merge_tool", X},
    RuleEntry{"git_pull", X},
    RuleEntry{"git_push", X},
    RuleEntry{"git_read_blob", R},
    RuleEntry{"git_rebase", X},
    RuleEntry{"git_rebase_abort", X},
    RuleEntry{"git_rebase_interactive", X},
    RuleEntry{"git_reflog", X},
    RuleEntry{"git_remote_add", X},
    RuleEntry{"git_remote_branch_delete", X},
    RuleEntry{"git_remote_list", R},
    RuleEntry{"git_remote_remove", X},
    RuleEntry{"git_remote_set_url", X},
    RuleEntry{"git_repo_hook_toggle", X},
    RuleEntry{"git_repo_hooks", N},
    RuleEntry{"git_repo_set_hooks_path", X},
    RuleEntry{"git_reset", X},
    RuleEntry{"git_resolve_ref", N},
    RuleEntry{"git_revert", X},
    RuleEntry{"git_search", X},
    RuleEntry{"git_set_identity", N},
    RuleEntry{"git_show_commit_files", R},
    RuleEntry{"git_sparse_checkout_action", X},
    RuleEntry{"git_sparse_checkout_set", X},
    RuleEntry{"git_sparse_checkout_status", R},
    RuleEntry{"git_stage", X},
    RuleEntry{"git_stash_apply", X},
    RuleEntry{"git_stash_drop", X},
    RuleEntry{"git_stash_list", R},
    RuleEntry{"git_stash_pop", X},
    RuleEntry{"git_stash_save", X},
    RuleEntry{"git_status", R},
    RuleEntry{"git_submodule_add", X},
    RuleEntry{"git_submodule_init", X},
    RuleEntry{"git_submodule_list", X},
    RuleEntry{"git_submodule_remove", X},
    RuleEntry{"git_submodule_sync", X},
    RuleEntry{"git_submodule_update", X},
    RuleEntry{"git_tag_create", X},
    RuleEntry{"git_tag_delete", X},
    RuleEntry{"git_tag_list", R},
    RuleEntry{"git_tag_push", X},
    RuleEntry{"git_unstage", X},
    RuleEntry{"git_worktree_add", X},
    RuleEntry{"git_worktree_list", X},
    RuleEntry{"git_worktree_lock", X},
    RuleEntry{"git_worktree_remove", X},
    RuleEntry{"pty_spawn", N},
    RuleEntry{"repo_pr_templates", N},
};

}  // namespace

std::optional<QueueRule> queue_rule(std::string_view command) {
    auto it = std::lower_bound(kRules.begin(), kRules.end(), command,
                               [](const RuleEntry& e, std::string_view n) { return e.name < n; });
    if (it == kRules.end() || it->name != command) return std::nullopt;
    return it->rule;
}

}  // namespace lb
