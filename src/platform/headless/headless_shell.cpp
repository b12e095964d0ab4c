#include "src/platform/headless/headless_shell.h"

namespace lb {

HeadlessShell::HeadlessShell() {
    // Both configured windows exist from the start, hidden, as the real shell creates them.
    windows_.push_back(WindowState{"splashscreen", false, false, false, true});
    windows_.push_back(WindowState{"main", false, true, false, false});
}

void HeadlessShell::post(UniqueFunction<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
    post([this, e = std::string(event), p = std::move(payload_json)]() mutable {
        std::function<void(const std::string&, const std::string&)> l;
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(e, p);
            l = listener_;
        }
        if (l) l(e, p);
    });
}

std::optional<std::string> HeadlessShell::window_op(std::string_view label, WindowOp op) {
    std::lock_guard lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->label != label) continue;
        switch (op) {
            case WindowOp::Show: it->visible = true; break;
            case WindowOp::Hide: it->visible = false; break;
            case WindowOp::Unminimize: it->minimized = false; break;
            case WindowOp::Focus: it->focused = true; break;
            case WindowOp::Close: windows_.erase(it); break;
            case WindowOp::AlwaysOnTopOn: it->always_on_top = true; break;
            case WindowOp::AlwaysOnTopOff: it->always_on_top = false; break;
            case WindowOp::DecorationsOff: it->decorations = false; break;
            case WindowOp::ShadowOn: it->shadow = true; break;
        }
        return std::nullopt;
    }
    return "window not found: " + std::string(label);
}

std::vector<WindowState> HeadlessShell::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

void HeadlessShell::set_tray(bool present) {
    std::lock_guard lock(mutex_);
    tray_ = present;
}

void HeadlessShell::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }
    cv_.notify_all();
}

void HeadlessShell::run_until(const std::function<bool()>& done, const std::function<void()>& idle) {
    for (;;) {
        UniqueFunction<void()> task;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty()) {
                lock.unlock();
                if (done()) return;
                if (idle) idle();
                lock.lock();
                cv_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
                if (queue_.empty()) return;  // exit requested
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void HeadlessShell::set_event_listener(std::function<void(const std::string&, const std::string&)> f) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(f);
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::recorded_events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool HeadlessShell::tray_present() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

}  // namespace lb
