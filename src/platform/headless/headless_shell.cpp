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

// Events reach the listener on the main thread, in the order they were emitted from any thread:
// through the same queue as every other piece of main-thread work.
void HeadlessShell::emit(std::string_view event, std::string payload_json) {
    post([this, e = std::string(event), p = std::move(payload_json)]() mutable {
        std::function<void(const std::string&, const std::string&)> l;
        {
            std::lock_guard lock(mutex_);
            l = listener_;
            // A program that hands events on keeps none (a terminal's output would pile up).
            if (!l) events_.emplace_back(e, p);
        }
        if (l) l(e, p);  // outside the lock: a listener may emit or post in turn
    });
}

std::optional<std::string> HeadlessShell::window_op(std::string_view label, WindowOp op) {
    {
        std::lock_guard lock(mutex_);
        OpRecord rec{std::string(label), op, false, std::chrono::steady_clock::now()};
        if (auto f = failing_.find({std::string(label), op}); f != failing_.end()) {
            rec.failed = true;
            ops_.push_back(std::move(rec));
            return f->second;
        }
        auto it = windows_.begin();
        while (it != windows_.end() && it->label != label) ++it;
        if (it == windows_.end()) {
            rec.failed = true;
            ops_.push_back(std::move(rec));
            return "window not found: " + std::string(label);
        }
        ops_.push_back(std::move(rec));
        switch (op) {
            case WindowOp::Show:
                it->visible = true;
                break;
            case WindowOp::Hide:
                it->visible = false;
                break;
            case WindowOp::Unminimize:
                it->minimized = false;
                break;
            case WindowOp::Focus:
                for (auto& w : windows_) w.focused = false;
                it->focused = true;
                break;
            case WindowOp::Close:
                break;
            case WindowOp::AlwaysOnTopOn:
                it->always_on_top = true;
                break;
            case WindowOp::AlwaysOnTopOff:
                it->always_on_top = false;
                break;
            case WindowOp::DecorationsOff:
                it->decorations = false;
                break;
            case WindowOp::ShadowOn:
                it->shadow = true;
                break;
        }
        if (op != WindowOp::Close) return std::nullopt;
    }
    // A close runs the window's listeners (which may prevent it, or ask the shell for more), so it
    // happens once the lock is let go, as a close by the user would.
    request_close(label);
    return std::nullopt;
}

std::vector<WindowState> HeadlessShell::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::optional<std::string> HeadlessShell::create_tray(TraySpec spec) {
    std::lock_guard lock(mutex_);
    if (tray_failure_) return tray_failure_;
    tray_ = std::move(spec);
    ++trays_created_;
    return std::nullopt;
}

void HeadlessShell::remove_tray(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (tray_ && tray_->id == id) tray_.reset();
}

bool HeadlessShell::tray_shown(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return tray_host_ && tray_ && tray_->id == id;
}

void HeadlessShell::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (!exit_code_) exit_code_ = code;
    }
    cv_.notify_all();
}

void HeadlessShell::set_listeners(ShellListeners listeners) {
    std::lock_guard lock(mutex_);
    listeners_ = std::move(listeners);
}

// `done` is asked only when the queue is empty, so that the work queued before it holds (the answers
// of the calls that made it hold, above all) has run when this returns. An exit request ends the
// loop once the queue is empty, even if `done` never holds.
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
        task();  // outside the lock: a task posts more work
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

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::vector<HeadlessShell::OpRecord> HeadlessShell::op_log() const {
    std::lock_guard lock(mutex_);
    return ops_;
}

void HeadlessShell::fail_window_op(std::string label, WindowOp op, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (text)
        failing_[{std::move(label), op}] = std::move(*text);
    else
        failing_.erase({std::move(label), op});
}

std::optional<HeadlessShell::TrayView> HeadlessShell::tray() const {
    std::lock_guard lock(mutex_);
    if (!tray_) return std::nullopt;
    return TrayView{tray_->id, tray_->tooltip, tray_->items};
}

int HeadlessShell::trays_created() const {
    std::lock_guard lock(mutex_);
    return trays_created_;
}

void HeadlessShell::fail_tray(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(text);
}

void HeadlessShell::set_tray_host(bool present) {
    std::lock_guard lock(mutex_);
    tray_host_ = present;
}

// The listener is copied under the lock and called outside it: it may call back into the shell (a
// close handler that shows another window).
void HeadlessShell::deliver_window_event(std::string_view label, WindowEvent& event) {
    std::function<void(std::string_view, WindowEvent&)> l;
    {
        std::lock_guard lock(mutex_);
        l = listeners_.window_event;
    }
    if (l) l(label, event);
}

void HeadlessShell::request_close(std::string_view label) {
    const std::string name(label);
    {
        std::lock_guard lock(mutex_);
        bool found = false;
        for (const auto& w : windows_) found = found || w.label == name;
        if (!found) return;
    }
    // As on the desktop: the close is asked for first and a listener may prevent it; only a close
    // that goes ahead removes the window and reports it destroyed.
    WindowEvent close{WindowEventKind::CloseRequested};
    deliver_window_event(name, close);
    if (close.prevent_close) return;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(windows_, [&](const WindowState& w) { return w.label == name; });
    }
    WindowEvent destroyed{WindowEventKind::Destroyed};
    deliver_window_event(name, destroyed);
}

void HeadlessShell::change_focus(std::string_view label, bool gained) {
    {
        std::lock_guard lock(mutex_);
        for (auto& w : windows_)
            if (w.label == label) w.focused = gained;
    }
    WindowEvent e{gained ? WindowEventKind::FocusGained : WindowEventKind::FocusLost};
    deliver_window_event(label, e);
}

void HeadlessShell::click_tray(const TrayIconEvent& event) {
    std::function<void(const TrayIconEvent&)> on_icon;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return;
        on_icon = tray_->on_icon;
    }
    if (on_icon) on_icon(event);
}

void HeadlessShell::choose_tray_item(std::string_view item_id) {
    std::function<void(std::string_view)> on_menu;
    std::function<void(std::string_view)> app_menu;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return;
        on_menu = tray_->on_menu;
        app_menu = listeners_.menu_event;
    }
    if (on_menu) on_menu(item_id);
    if (app_menu) app_menu(item_id);
}

}  // namespace lb
