#include "src/git/process/queue.h"

#include "src/base/runtime.h"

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

void RepoLock::enqueue(Turn turn) {
    {
        std::lock_guard lk(mutex_);
        if (held_ || !queue_.empty()) {
            auto w = std::make_shared<Waiter>();
            w->turn = std::move(turn);
            queue_.push_back(std::move(w));
            return;
        }
        held_ = true;
    }
    turn(Guard(this));
}

RepoLock::Place RepoLock::reserve(RepoLockPtr lock) {
    auto w = std::make_shared<Waiter>();
    w->reserved = true;
    {
        std::lock_guard lk(lock->mutex_);
        if (!lock->held_ && lock->queue_.empty()) {
            lock->held_ = true;
            w->granted = true;
        } else {
            lock->queue_.push_back(w);
        }
    }
    return Place(std::move(lock), std::move(w));
}

void RepoLock::Place::fill(Turn turn) {
    auto lock = std::move(lock_);
    auto w = std::move(waiter_);
    {
        std::lock_guard lk(lock->mutex_);
        if (!w->granted) {
            // Runs when the permit reaches it, as enqueued work does.
            w->turn = std::move(turn);
            w->reserved = false;
            return;
        }
    }
    turn(Guard(lock.get()));
}

void RepoLock::Place::leave() {
    if (!waiter_) return;
    auto lock = std::move(lock_);
    auto w = std::move(waiter_);
    {
        std::lock_guard lk(lock->mutex_);
        if (!w->granted) {
            lock->queue_.remove(w);
            return;
        }
    }
    lock->release_permit();
}

RepoLock::Guard RepoLock::acquire() {
    std::unique_lock lk(mutex_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        return Guard(this);
    }
    auto w = std::make_shared<Waiter>();
    queue_.push_back(w);
    w->cv.wait(lk, [&] { return w->granted; });
    return Guard(this);
}

std::optional<RepoLock::Guard> RepoLock::acquire(std::stop_token stop) {
    std::unique_lock lk(mutex_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        return Guard(this);
    }
    auto w = std::make_shared<Waiter>();
    auto it = queue_.insert(queue_.end(), w);
    w->cv.wait(lk, stop, [&] { return w->granted; });
    if (w->granted) return Guard(this);
    // Abandoned while waiting: leave the queue without ever holding the permit.
    queue_.erase(it);
    return std::nullopt;
}

void RepoLock::release_permit() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lk(mutex_);
        if (queue_.empty()) {
            held_ = false;
            return;
        }
        // The permit passes straight to the head waiter, so no later arrival can overtake it.
        next = std::move(queue_.front());
        queue_.pop_front();
        if (!next->turn) {
            // A blocked thread wakes up; a place whose work is still to come keeps the permit
            // until its work arrives or it leaves.
            next->granted = true;
            if (!next->reserved) next->cv.notify_one();
            return;
        }
    }
    // Queued work runs on the pool, never inside the release: the releasing thread may be
    // finishing another command, and a chain of turns must not grow its stack.
    runtime::spawn([this, n = std::move(next)]() mutable { n->turn(Guard(this)); });
}

bool RepoLock::held() const {
    std::lock_guard lk(mutex_);
    return held_;
}

std::size_t RepoLock::waiting() const {
    std::lock_guard lk(mutex_);
    return queue_.size();
}
std::size_t RepoLock::reserved() const {
    std::lock_guard lk(mutex_);
    std::size_t n = 0;
    for (const auto& w : queue_) n += w->reserved ? 1 : 0;
    return n;
}

}  // namespace lb
