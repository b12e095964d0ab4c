#pragma once
// The operation queue of one repository: a one-permit lock handed out strictly in arrival order.
//
// Every command that resolved a repository applies its fixed rule (queue_rule) with the handle's
// lock:
//
//   exclusive:  return run_exclusive(*h.lock, [&] { ...body... });   // holds the permit throughout
//   read:       wait_for_repo_queue(*h.lock); ...body...               // starts after everything
//                                                                       // queued before it, holds nothing
//   none:       ...body...
//
// While an exclusive body runs, RepoLockScope is set on its thread, and default_git_options then
// gives no time limit. The marker is per thread: threads the body starts don't see it. Command
// bodies are ordinary blocking code on worker threads, so waiting blocks the thread; different
// repositories have different locks and never wait for each other.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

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

    RepoLock() = default;
    RepoLock(const RepoLock&) = delete;
    RepoLock& operator=(const RepoLock&) = delete;

    // Waits for the permit in arrival order. Never fails.
    Guard acquire();
    // As acquire, but gives up when `stop` is requested while waiting: the waiter leaves the
    // queue without ever receiving the permit, and the result is empty.
    std::optional<Guard> acquire(std::stop_token stop);

    // For tests and diagnostics.
    bool held() const;
    std::size_t waiting() const;

  private:
    struct Waiter {
        std::condition_variable_any cv;
        bool granted = false;
    };
    void release_permit();

    mutable std::mutex mutex_;
    bool held_ = false;
    std::list<Waiter*> queue_;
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

inline RepoLock::Guard acquire_repo_lock(RepoLock& lock) {
    return lock.acquire();
}

// Takes the permit and gives it back at once.
void wait_for_repo_queue(RepoLock& lock);

// Runs `body` holding the permit, with RepoLockScope set; returns its result unchanged. The permit
// is released however the body ends.
template <class F>
decltype(auto) run_exclusive(RepoLock& lock, F&& body) {
    RepoLock::Guard guard = lock.acquire();
    RepoLockScope scope;
    return std::forward<F>(body)();
}

enum class QueueRule : std::uint8_t { Exclusive, Read, None };

// The fixed rule of a command that resolves a repository; nothing for other names.
std::optional<QueueRule> queue_rule(std::string_view command);

// Runs `body` under `rule`.
template <class F>
decltype(auto) run_with_queue_rule(QueueRule rule, RepoLock& lock, F&& body) {
    if (rule == QueueRule::Exclusive) return run_exclusive(lock, std::forward<F>(body));
    if (rule == QueueRule::Read) wait_for_repo_queue(lock);
    return std::forward<F>(body)();
}

}  // namespace lb
