#pragma once
// Events from a thread of our own that may outlive the application's window shell (a terminal's or
// a watcher's): sent while the sink is open, dropped once its owner has closed it. Closing waits
// only for a send under way, which is a hand-over to the main thread.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "src/platform/shell.h"

namespace lb {

class EventSink {
  public:
    EventSink() = default;
    explicit EventSink(WindowShell& shell) : shell_(&shell) {}

    void bind(WindowShell& shell) {
        std::lock_guard lock(mutex_);
        if (!closed_) shell_ = &shell;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        shell_ = nullptr;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Emits to every window; false when closed.
    bool emit(std::string_view event, std::string payload) {
        std::lock_guard lock(mutex_);
        if (!shell_) return false;
        shell_->emit(event, std::move(payload));
        return true;
    }
    // Runs `task` on the main thread with the shell; false when closed.
    bool post(std::function<void(WindowShell&)> task) {
        std::lock_guard lock(mutex_);
        if (!shell_) return false;
        WindowShell* shell = shell_;
        shell->post([shell, t = std::move(task)]() mutable { t(*shell); });
        return true;
    }

  private:
    mutable std::mutex mutex_;
    WindowShell* shell_ = nullptr;
    bool closed_ = false;
};

}  // namespace lb
