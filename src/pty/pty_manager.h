#pragma once
// The terminal-session registry as the application shell sees it: sessions by id, each knowing the
// window that started it and how to end its child. Sessions are added by the terminal commands.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lb {

struct PtySession {
    std::string window;               // label of the window that started it
    std::function<void()> terminate;  // asks the child to end; errors are the session's own
};

class PtyManager {
  public:
    void add(std::string session_id, std::shared_ptr<PtySession> session);
    std::size_t size() const;

  private:
    friend void close_window_sessions(PtyManager& manager, std::string_view window);
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<PtySession>> sessions_;
};

// Ends every session that the window `window` started (labels compared byte for byte). The sessions
// are taken out under the lock and ended after it is released. Never fails.
void close_window_sessions(PtyManager& manager, std::string_view window);

}  // namespace lb
