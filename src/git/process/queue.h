#pragma once
// The operation queue of one repository: a one-permit lock handed out strictly in arrival order.
//
// Commands never take it themselves: the command adapter applies each command's queue rule
// (repo_command.h). A call waiting for its turn holds no thread: it is an entry in the queue, and
// its work is handed to the worker pool when the permit reaches it.
//
//   lock.enqueue([](RepoLock::Guard g) { ... });   // runs holding the permit; releasing `g` (or
//                                                   // dropping it) hands it on
//
// Blocking forms serve code outside commands and tests: acquire() waits on the calling thread.
// While an exclusive body runs, RepoLockScope is set on its thread, and Git runs then get no time
// limit. Different repositories have different locks and never wait for each other.
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "src/base/unique_function.h"

namespace lb {

class RepoLock {
  public:
    // Proof of holding the permit; releasing (or destroying) it hands the permit to the next waiter.
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                lock_ = std::exchange(o.lock_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release();
        bool owns() const { return lock_ != nullptr; }

      private:
        friend class RepoLock;
        explicit Guard(RepoLock* l) : lock_(l) {}
        RepoLock* lock_ = nullptr;
    };

    using Turn = UniqueFunction<void(Guard)>;

    RepoLock() = default;
    RepoLock(const RepoLock&) = delete;
    RepoLock& operator=(const RepoLock&) = delete;

    // Joins the queue. `turn` gets the permit once everything queued before it is done with it: at
    // once on this thread when the queue is free, else later as a task of the worker pool.
    void enqueue(Turn turn);
    // Waits for the permit on this thread, in arrival order. Never fails.
    Guard acquire();
    // As acquire, but gives up when `stop` is requested while waiting: the waiter leaves the
    // queue without ever receiving the permit, and the result is empty.
    std::optional<Guard> acquire(std::stop_token stop);

    // For tests and diagnostics.
    bool held() const;
    std::size_t waiting() const;

  private:
    // A waiting thread (cv) or queued work (turn).
    struct Waiter {
        std::condition_variable_any cv;
        bool granted = false;
        Turn turn;
    };
    void release_permit();

    mutable std::mutex mutex_;
    bool held_ = false;
    std::list<std::shared_ptr<Waiter>> queue_;
};

using RepoLockPtr = std::shared_ptr<RepoLock>;

// Marks the current thread as running an exclusive command's body; restores the previous state
// when destroyed.
class RepoLockScope {
  public:
    RepoLockScope();
    ~RepoLockScope();
    RepoLockScope(const RepoLockScope&) = delete;
    RepoLockScope& operator=(const RepoLockScope&) = delete;
    static bool active();

  private:
    bool previous_;
};

// Runs `body` holding the permit, with RepoLockScope set; returns its result unchanged. The permit
// is released however the body ends. Blocks the calling thread while waiting.
template <class F>
decltype(auto) run_exclusive(RepoLock& lock, F&& body) {
    RepoLock::Guard guard = lock.acquire();
    RepoLockScope scope;
    return std::forward<F>(body)();
}

}  // namespace lb
