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

#include "src/git/process/queue.h"
#include "src/git/process/spawn.h"
#include "tests/support/run_exclusive.h"

namespace lb {
namespace {

using namespace std::chrono_literals;
using test::run_exclusive;

// Takes the permit and gives it back at once.
void wait_for_repo_queue(RepoLock& lock) {
    // Returning means the caller's turn has come: acquire() blocks until the permit is passed to
    // this thread. The permit is already back by then, so whatever the caller does next can
    // overlap later exclusive work.
    lock.acquire().release();
}

// Waits (bounded) until `lock` has `n` waiters, so that the test controls arrival order.
void wait_for_waiters(const RepoLock& lock, std::size_t n) {
    // Polls at 1 ms steps, up to 5000 times, so a count that is never reached ends in a failed
    // assertion and not in a hang.
    for (int i = 0; i < 5000 && lock.waiting() != n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(lock.waiting(), n);
}

// Threads append events under the mutex. get() returns a copy, so a test can search the events
// without holding the lock.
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
                // Keeps each body open for a while, so that a second body running at the same time
                // would log its start between this start and end.
                std::this_thread::sleep_for(2ms);
                log.add("end " + std::to_string(i));
            });
        });
        // The guard in `first` holds the permit and is not counted as a waiter, so thread i brings
        // the count to i + 1: 1 after thread 0, 8 after thread 7. Starting the next thread only
        // then fixes the arrival order.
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
    // A must hold the permit before R starts, or R could pass the queue first and log ahead of "A
    // end".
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
    // read_may_finish is set only after this join, so a read that kept the permit would leave B
    // waiting here forever.
    b.join();  // B runs while the read is still working: the read holds nothing
    read_may_finish.set_value();
    a.join();
    r.join();
    const auto events = log.get();
    // Gives an event's position in the log. One that is missing yields events.size(), here 5,
    // which matches none of the expected positions.
    const auto at = [&](const char* e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(at("A start"), 0);
    EXPECT_EQ(at("A end"), 1);            // the read started only after A finished
    // "B ran" may come before or after "R start", at position 2 or 3, because R gives the permit
    // back before it logs. Only its place before "R end" is certain.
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
            // Raises `most` to `now` unless another thread has recorded more. A failed exchange
            // reloads m: with now = 2 and m = 1, if another reader stores 3 first, m becomes 3 and
            // the loop ends.
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            gate.wait();
            --inside;
        });
    // The readers stay at the gate until go is set, so `most` reaches 4 only if all four are past
    // the queue together.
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
    // The outer optional tells whether acquire() returned at all, the inner one whether it got the
    // permit.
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
    // The holder still has the permit, so the one waiter left is `next`: the stopped entry left
    // the queue without waiting for its turn.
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
    ++ran;
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(one.held());
    // Must come before the join, since the body in `busy` waits for this value.
    release_one.set_value();
    busy.join();
}

TEST(RepoQueue, ExclusiveBodyRunsWithoutTimeLimitOnlyOnItsOwnThread) {
    RepoLock lock;
    EXPECT_FALSE(RepoLockScope::active());
    EXPECT_EQ(default_git_options().timeout, kDefaultGitTimeout);
    std::optional<std::chrono::milliseconds> inside, other_thread;
    run_exclusive(lock, [&] {
        inside = default_git_options().timeout;
        // Joined inside the body, so the other thread reads its options while this thread still
        // has the permit.
        std::thread([&] { other_thread = default_git_options().timeout; }).join();
    });
    EXPECT_FALSE(inside.has_value());
    EXPECT_EQ(other_thread, kDefaultGitTimeout);
    EXPECT_FALSE(RepoLockScope::active());
    // A read keeps the limit.
    wait_for_repo_queue(lock);
    EXPECT_EQ(default_git_options().timeout, kDefaultGitTimeout);
}

}  // namespace
}  // namespace lb
