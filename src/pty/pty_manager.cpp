#include "src/pty/pty_manager.h"

#include <vector>

#include "src/lib/event_sink.h"
#include "src/pty/pty_session.h"

namespace lb {

PtyManager::PtyManager() : sink_(std::make_shared<EventSink>()) {}

PtyManager::~PtyManager() {
    sink_->close();
    std::unordered_map<std::string, std::shared_ptr<PtySession>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(sessions_);
    }
    for (auto& [id, s] : left) {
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

void PtyManager::add(std::string session_id, std::shared_ptr<PtySession> session) {
    std::lock_guard lock(mutex_);
    sessions_[std::move(session_id)] = std::move(session);
}

std::size_t PtyManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::size_t PtyManager::count_for(std::string_view window) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, s] : sessions_) n += s && s->window == window;
    return n;
}

std::shared_ptr<PtySession> PtyManager::find(std::string_view id, std::string_view window) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end() || !it->second || it->second->window != window) return nullptr;
    return it->second;
}

std::shared_ptr<PtySession> PtyManager::take(std::string_view id, std::string_view window) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end() || !it->second || it->second->window != window) return nullptr;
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
