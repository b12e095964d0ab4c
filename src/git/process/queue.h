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
// A place can be taken before its work is known (reserve): the dispatcher takes each call's place
// as the call arrives, so calls on one repository keep the order they were sent in whichever order
// the pool's workers pick them up; the call fills the place with its work once its checks passed.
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

    class Place;

    RepoLock() = default;
    RepoLock(const RepoLock&) = delete;
    RepoLock& operator=(const RepoLock&) = delete;

    // Joins the queue. `turn` gets the permit once everything queued before it is done with it: at
    // once on this thread when the queue is free, else later as a task of the worker pool.
    void enqueue(Turn turn);
    // Joins the queue now, with the work to come (Place::fill).
    static Place reserve(std::shared_ptr<RepoLock> lock);
    // Waits for the permit on this thread, in arrival order. Never fails.
    Guard acquire();
    // As acquire, but gives up when `stop` is requested while waiting: the waiter leaves the
    // queue without ever receiving the permit, and the result is empty.
    std::optional<Guard> acquire(std::stop_token stop);

    // For tests and diagnostics.
    bool held() const;
    std::size_t waiting() const;
    // Places taken whose work is still to come (reserve).
    std::size_t reserved() const;

  private:
    // A waiting thread (cv), queued work (turn) or a place whose work is still to come (reserved).
    struct Waiter {
        std::condition_variable_any cv;
        bool granted = false;
        bool reserved = false;
        Turn turn;
    };
    void release_permit();

    mutable std::mutex mutex_;
    bool held_ = false;
    std::list<std::shared_ptr<Waiter>> queue_;
};

using RepoLockPtr = std::shared_ptr<RepoLock>;

// A place taken in a queue. Filling it hands over the work, which runs once the permit reaches the
// place (at once on this thread when it already has). A place dropped unfilled leaves the queue,
// passing the permit on if it had reached it, so a call refused by its checks takes no turn.
class RepoLock::Place {
  public:
    Place() = default;
    Place(Place&&) noexcept = default;
    Place& operator=(Place&& o) noexcept {
        if (this != &o) {
            leave();
            lock_ = std::move(o.lock_);
            waiter_ = std::move(o.waiter_);
        }
        return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { leave(); }

    // The lock the place is in; null once filled or for no place.
    const RepoLock* lock() const { return lock_.get(); }
    void fill(Turn turn);

  private:
    friend class RepoLock;
    Place(RepoLockPtr lock, std::shared_ptr<Waiter> w) : lock_(std::move(lock)), waiter_(std::move(w)) {}
    void leave();
    RepoLockPtr lock_;
    std::shared_ptr<Waiter> waiter_;
};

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

}  // namespace lb
