// The per-repository operation queue: strict arrival order, exclusive against read, abandoned
// waiters, independence of repositories, and the marker that lifts the time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/git/process/executor.h"
#include "src/git/process/queue.h"

namespace lb {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `lock` has `n` waiters, so that the test controls arrival order.
void wait_for_waiters(const RepoLock& lock, std::size_t n) {
    for (int i = 0; i < 5000 && lock.waiting() != n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(lock.waiting(), n);
}

class Log {
  public:
    void add(std::string e) {
        std::lock_guard l(m_);
        events_.push_back(std::move(e));
    }
    std::vector<std::string> get() {
        std::lock_guard l(m_);
        return events_;
    }

  private:
    std::mutex m_;
    std::vector<std::string> events_;
};

TEST(RepoQueue, PermitPassesInArrivalOrder) {
    RepoLock lock;
    auto first = lock.acquire();
    Log log;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            run_exclusive(lock, [&] {
                log.add("start " + std::to_string(i));
                std::this_thread::sleep_for(2ms);
                log.add("end " + std::to_string(i));
            });
        });
        wait_for_waiters(lock, static_cast<std::size_t>(i + 1));
    }
    first.release();
    for (auto& t : threads) t.join();
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        expected.push_back("start " + std::to_string(i));
        expected.push_back("end " + std::to_string(i));
    }
    EXPECT_EQ(log.get(), expected);  // strictly in order, never overlapping
    EXPECT_FALSE(lock.held());
}

TEST(RepoQueue, ReadWaitsForEarlierExclusiveButDoesNotBlockLaterOnes) {
    RepoLock lock;
    Log log;
    std::promise<void> a_may_finish, read_running, read_may_finish;
    auto a_done = a_may_finish.get_future().share();
    auto read_done = read_may_finish.get_future().share();

    std::thread a([&] {
        run_exclusive(lock, [&] {
            log.add("A start");
            a_done.wait();
            log.add("A end");
        });
    });
    for (int i = 0; i < 5000 && !lock.held(); ++i) std::this_thread::sleep_for(1ms);
    std::thread r([&] {
        wait_for_repo_queue(lock);
        log.add("R start");
        read_running.set_value();
        read_done.wait();
        log.add("R end");
    });
    wait_for_waiters(lock, 1);
    std::thread b([&] { run_exclusive(lock, [&] { log.add("B ran"); }); });
    wait_for_waiters(lock, 2);

    a_may_finish.set_value();
    read_running.get_future().wait();
    b.join();  // B runs while the read is still working: the read holds nothing
    read_may_finish.set_value();
    a.join();
    r.join();
    const auto events = log.get();
    const auto at = [&](const char* e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(at("A start"), 0);
    EXPECT_EQ(at("A end"), 1);            // the read started only after A finished
    EXPECT_LT(at("B ran"), at("R end"));  // and B overlapped the read
    EXPECT_EQ(at("R end"), 4);
}

TEST(RepoQueue, ReadsPassAtOnceWhenThePermitIsFree) {
    RepoLock lock;
    std::atomic<int> inside{0}, most{0};
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            wait_for_repo_queue(lock);
            int now = ++inside;
            int m = most.load();
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            gate.wait();
            --inside;
        });
    for (int i = 0; i < 5000 && most.load() < 4; ++i) std::this_thread::sleep_for(1ms);
    go.set_value();
    for (auto& t : readers) t.join();
    EXPECT_EQ(most.load(), 4);
    EXPECT_FALSE(lock.held());
}

TEST(RepoQueue, AbandonedWaiterNeverTakesThePermit) {
    RepoLock lock;
    auto holder = lock.acquire();
    std::stop_source stop;
    std::optional<std::optional<RepoLock::Guard>> abandoned;
    std::thread quitter([&] { abandoned.emplace(lock.acquire(stop.get_token())); });
    wait_for_waiters(lock, 1);
    std::atomic<bool> next_ran{false};
    std::thread next([&] { run_exclusive(lock, [&] { next_ran = true; }); });
    wait_for_waiters(lock, 2);
    stop.request_stop();
    quitter.join();
    ASSERT_TRUE(abandoned);
    EXPECT_FALSE(abandoned->has_value());
    EXPECT_EQ(lock.waiting(), 1u);
    EXPECT_FALSE(next_ran);
    holder.release();
    next.join();
    EXPECT_TRUE(next_ran);
    EXPECT_FALSE(lock.held());
}

TEST(RepoQueue, PermitIsReleasedWhenTheBodyFailsOrThrows) {
    RepoLock lock;
    EXPECT_EQ(run_exclusive(lock, [] { return 7; }), 7);
    EXPECT_THROW(run_exclusive(lock, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(lock.held());
    auto g = lock.acquire();
    EXPECT_TRUE(g.owns());
}

TEST(RepoQueue, TwoRepositoriesNeverWaitForEachOther) {
    RepoLock one, two;
    std::promise<void> release_one;
    auto held = release_one.get_future().share();
    std::thread busy([&] { run_exclusive(one, [&] { held.wait(); }); });
    for (int i = 0; i < 5000 && !one.held(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(one.held());
    // With the first repository's permit held indefinitely, the second one's work runs through
    // (this would deadlock, not merely slow down, if the locks were shared).
    int ran = 0;
    run_exclusive(two, [&] { ++ran; });
    wait_for_repo_queue(two);
    run_with_queue_rule(QueueRule::Read, two, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(one.held());
    release_one.set_value();
    busy.join();
}

TEST(RepoQueue, ExclusiveBodyRunsWithoutTimeLimitOnlyOnItsOwnThread) {
    RepoLock lock;
    EXPECT_FALSE(RepoLockScope::active());
    EXPECT_EQ(default_git_options().timeout, kDefaultGitTimeout);
    std::optional<std::chrono::milliseconds> inside, other_thread, network;
    run_exclusive(lock, [&] {
        inside = default_git_options().timeout;
        network = network_git_options().timeout;
        std::thread([&] { other_thread = default_git_options().timeout; }).join();
    });
    EXPECT_FALSE(inside.has_value());
    EXPECT_EQ(network, kNetworkGitTimeout);
    EXPECT_EQ(other_thread, kDefaultGitTimeout);
    EXPECT_FALSE(RepoLockScope::active());
    // A read keeps the limit.
    run_with_queue_rule(QueueRule::Read, lock, [&] { inside = default_git_options().timeout; });
    EXPECT_EQ(inside, kDefaultGitTimeout);
}

TEST(RepoQueue, EveryCommandHasItsFixedRule) {
    int counts[3] = {0, 0, 0};
    const char* names[] = {
        "fs_delete_repo_file",
        "fs_read_repo_file",
        "fs_write_repo_file",
        "git_apply_lines",
        "git_apply_patch",
        "git_backup_list",
        "git_bisect_bad",
        "git_bisect_good",
        "git_bisect_reset",
        "git_bisect_skip",
        "git_bisect_start",
        "git_blame",
        "git_branch_cleanup_candidates",
        "git_branch_create",
        "git_branch_delete",
        "git_branch_list",
        "git_branch_rename",
        "git_checkout",
        "git_checkout_ours",
        "git_checkout_theirs",
        "git_cherry_pick",
        "git_commit",
        "git_commit_template_get",
        "git_commit_template_set",
        "git_composer_apply_card",
        "git_composer_begin",
        "git_composer_discard",
        "git_composer_finish",
        "git_composer_keep",
        "git_composer_pending",
        "git_composer_plan_trees",
        "git_composer_restore",
        "git_config_get",
        "git_conflicts",
        "git_create_patch",
        "git_diff",
        "git_diff_branches",
        "git_diff_commit_file",
        "git_diff_file",
        "git_discard",
        "git_fetch",
        "git_flow_finish",
        "git_flow_init",
        "git_flow_start",
        "git_flow_status",
        "git_gpg_set_signing_key",
        "git_lfs_env",
        "git_lfs_install",
        "git_lfs_ls_files",
        "git_lfs_track",
        "git_lfs_untrack",
        "git_log",
        "git_log_file",
        "git_maintenance_run",
        "git_merge",
        "git_merge_abort",
        "git_merge_continue",
        "git_open_diff_tool",
        "git_open_merge_tool",
        "git_pull",
        "git_push",
        "git_read_blob",
        "git_rebase",
        "git_rebase_abort",
        "git_rebase_interactive",
        "git_reflog",
        "git_remote_add",
        "git_remote_branch_delete",
        "git_remote_list",
        "git_remote_remove",
        "git_remote_set_url",
        "git_repo_hook_toggle",
        "git_repo_hooks",
        "git_repo_set_hooks_path",
        "git_reset",
        "git_resolve_ref",
        "git_revert",
        "git_search",
        "git_set_identity",
        "git_show_commit_files",
        "git_sparse_checkout_action",
        "git_sparse_checkout_set",
        "git_sparse_checkout_status",
        "git_stage",
        "git_stash_apply",
        "git_stash_drop",
        "git_stash_list",
        "git_stash_pop",
        "git_stash_save",
        "git_status",
        "git_submodule_add",
        "git_submodule_init",
        "git_submodule_list",
        "git_submodule_remove",
        "git_submodule_sync",
        "git_submodule_update",
        "git_tag_create",
        "git_tag_delete",
        "git_tag_list",
        "git_tag_push",
        "git_unstage",
        "git_worktree_add",
        "git_worktree_list",
        "git_worktree_lock",
        "git_worktree_remove",
        "pty_spawn",
        "repo_pr_templates",
    };
    for (const char* n : names) {
        auto r = queue_rule(n);
        ASSERT_TRUE(r) << n;
        ++counts[static_cast<int>(*r)];
    }
    EXPECT_EQ(counts[0], 72);
    EXPECT_EQ(counts[1], 20);
    EXPECT_EQ(counts[2], 15);
    struct Case {
        const char* name;
        std::optional<QueueRule> rule;
    };
    const Case cases[] = {
        {"git_blame", QueueRule::Exclusive},  {"git_reflog", QueueRule::Exclusive},
        {"git_search", QueueRule::Exclusive}, {"git_worktree_list", QueueRule::Exclusive},
        {"git_status", QueueRule::Read},      {"git_log", QueueRule::Read},
        {"git_config_get", QueueRule::None},  {"repo_open", std::nullopt},
        {"git_clone", std::nullopt},          {"git_status ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(queue_rule(c.name), c.rule) << c.name;
}

}  // namespace
}  // namespace lb
