/*
 * Keeps the live terminal sessions in one map and the places of shells still starting in a
 * per-window count, both under one mutex. A spawn reserves a slot, fills it with its session once
 * the shell process exists, and unfills it if the session's thread can't start, so the next shell
 * can reuse the place. Lookups hand out shared pointers, so a session stays usable after the lock
 * is released. Code that ends sessions first moves them out of the map and signals them with the
 * lock free.
 */
#include "src/pty/pty_manager.h"

#include <utility>
#include <vector>

#include "src/lib/event_sink.h"
#include "src/pty/pty_session.h"

namespace lb {

PtyManager::PtyManager() : sink_(std::make_shared<EventSink>()) {}

PtyManager::~PtyManager() {
    // Closed before the kills, so that a shell ended here can no longer report through the sink.
    sink_->close();
    std::unordered_map<std::string, std::shared_ptr<PtySession>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(sessions_);
    }
    for (auto& [id, s] : left) {
        // Caught per session: an exception must not leave the destructor, and the remaining shells
        // still have to be ended.
        try {
            if (s && s->io) {
                s->io->kill_now();
            } else if (s && s->terminate) {
                s->terminate();
            }
        } catch (...) {
        }
    }
}

// The source is left with no manager and no count, so its destructor gives nothing back and the
// place is released once.
PtyManager::Slot::Slot(Slot&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)),
      window_(std::move(other.window_)),
      counts_(std::exchange(other.counts_, false)) {}

PtyManager::Slot& PtyManager::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The place held so far goes back first; overwriting the members would leave it counted in
        // starting_ for good.
        release();
        manager_ = std::exchange(other.manager_, nullptr);
        window_ = std::move(other.window_);
        counts_ = std::exchange(other.counts_, false);
    }
    return *this;
}

PtyManager::Slot::~Slot() {
    release();
}

void PtyManager::Slot::release() {
    // After a fill the manager stays set while counts_ is false: the slot still tests true but has
    // nothing to give back.
    if (!manager_ || !counts_) return;
    std::lock_guard lock(manager_->mutex_);
    auto it = manager_->starting_.find(window_);
    if (it != manager_->starting_.end() && --it->second == 0) manager_->starting_.erase(it);
    counts_ = false;
}

std::size_t PtyManager::count_locked(const std::string& window) const {
    std::size_t n = 0;
    // Adds 1 for a match and 0 otherwise. With 14 open sessions and 2 starting the result is 16,
    // which a limit of 16 refuses.
    for (const auto& [id, s] : sessions_) n += s && s->window == window;
    if (auto it = starting_.find(window); it != starting_.end()) n += it->second;
    return n;
}

bool PtyManager::has_room(std::string_view window, std::size_t max) const {
    std::lock_guard lock(mutex_);
    return count_locked(std::string(window)) < max;
}

PtyManager::Slot PtyManager::reserve(std::string_view window, std::size_t max) {
    // Declared before the lock, so it is destroyed after the unlock; release() takes the same
    // non-recursive mutex.
    Slot slot;
    std::lock_guard lock(mutex_);
    const std::string label(window);
    if (count_locked(label) >= max) return slot;
    ++starting_[label];
    slot.manager_ = this;
    slot.window_ = label;
    slot.counts_ = true;
    return slot;
}

void PtyManager::fill(Slot& slot, std::string session_id, std::shared_ptr<PtySession> session) {
    std::lock_guard lock(mutex_);
    // One start fewer and one session more under a single lock leave the window's total unchanged.
    if (slot.counts_) {
        auto it = starting_.find(slot.window_);
        if (it != starting_.end() && --it->second == 0) starting_.erase(it);
        slot.counts_ = false;
    }
    sessions_[std::move(session_id)] = std::move(session);
}

void PtyManager::unfill(Slot& slot, std::string_view session_id, const PtyIo* io) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(session_id));
    if (it != sessions_.end() && it->second && it->second->io.get() == io) sessions_.erase(it);
    // The count returns even when the entry was already taken out, since the caller still holds
    // the slot for its next attempt.
    if (slot.manager_ == this && !slot.counts_) {
        ++starting_[slot.window_];
        slot.counts_ = true;
    }
}

void PtyManager::add(std::string session_id, std::shared_ptr<PtySession> session) {
    std::lock_guard lock(mutex_);
    sessions_[std::move(session_id)] = std::move(session);
}

std::size_t PtyManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::shared_ptr<PtySession> PtyManager::find(std::string_view id, std::string_view window) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    // Another window's session gives the same null as an unknown id.
    if (it == sessions_.end() || !it->second || it->second->window != window) return nullptr;
    return it->second;
}

std::shared_ptr<PtySession> PtyManager::take(std::string_view id, std::string_view window) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end() || !it->second || it->second->window != window) return nullptr;
    // Moved out before the erase destroys the entry. Of two callers racing for one session, the
    // later finds nothing.
    auto s = std::move(it->second);
    sessions_.erase(it);
    return s;
}

std::shared_ptr<PtySession> PtyManager::take_if(std::string_view id, const PtyIo* io) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end() || !it->second || it->second->io.get() != io) return nullptr;
    auto s = std::move(it->second);
    sessions_.erase(it);
    return s;
}

namespace {

void end_sessions(std::vector<std::shared_ptr<PtySession>>& taken) {
    for (auto& s : taken) {
        try {
            if (s->terminate) s->terminate();
        } catch (...) {
        }
    }
}

}  // namespace

void close_window_sessions(PtyManager& manager, std::string_view window) {
    std::vector<std::shared_ptr<PtySession>> taken;
    {
        std::lock_guard lock(manager.mutex_);
        for (auto it = manager.sessions_.begin(); it != manager.sessions_.end();) {
            if (it->second && it->second->window == window) {
                taken.push_back(std::move(it->second));
                // Erasing invalidates this iterator, so the loop goes on from the one returned.
                it = manager.sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    end_sessions(taken);
}

void close_all_sessions(PtyManager& manager) {
    std::vector<std::shared_ptr<PtySession>> taken;
    {
        std::lock_guard lock(manager.mutex_);
        for (auto& [id, s] : manager.sessions_)
            if (s) taken.push_back(std::move(s));
        manager.sessions_.clear();
    }
    end_sessions(taken);
}

}  // namespace lb
