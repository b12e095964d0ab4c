#pragma once
// The window shell without windows: windows are state, events are recorded and handed to a
// listener, and the main loop is a closure queue run by whoever drives the shell.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/shell.h"

namespace lb {

class HeadlessShell final : public WindowShell {
public:
    HeadlessShell();

    void post(UniqueFunction<void()> task) override;
    void emit(std::string_view event, std::string payload_json) override;
    std::optional<std::string> window_op(std::string_view label, WindowOp op) override;
    std::vector<WindowState> windows() const override;
    void set_tray(bool present) override;
    void exit(int code) override;

    // Runs queued main-thread work on the calling thread until `done` holds. `idle` runs each
    // time the queue empties, before waiting.
    void run_until(const std::function<bool()>& done, const std::function<void()>& idle = {});

    // Receives every event on the main thread, in emission order.
    void set_event_listener(std::function<void(const std::string&, const std::string&)> f);
    std::vector<std::pair<std::string, std::string>> recorded_events() const;
    bool tray_present() const;
    std::optional<int> exit_code() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<UniqueFunction<void()>> queue_;
    std::vector<WindowState> windows_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::function<void(const std::string&, const std::string&)> listener_;
    bool tray_ = false;
    std::optional<int> exit_code_;
};

}  // namespace lb
