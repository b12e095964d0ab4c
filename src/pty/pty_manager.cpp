#include "src/pty/pty_manager.h"

#include <vector>

namespace lb {

void PtyManager::add(std::string session_id, std::shared_ptr<PtySession> session) {
    std::lock_guard lock(mutex_);
    sessions_[std::move(session_id)] = std::move(session);
}

std::size_t PtyManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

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
    for (auto& s : taken) {
        try {
            if (s->terminate) s->terminate();
        } catch (...) {
        }
    }
}

}  // namespace lb
