#pragma once
// The window shell without windows: windows are state, events are recorded and handed to a
// listener, and the main loop is a closure queue run by whoever drives the shell. What a user or the
// desktop does to the windows and the tray (a close, a focus change, a click) is acted out by the
// driver through the methods below, on the main thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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
    std::optional<std::string> create_tray(TraySpec spec) override;
    void remove_tray(std::string_view id) override;
    bool tray_shown(std::string_view id) const override;
    void exit(int code) override;
    void set_listeners(ShellListeners listeners) override;

    // Runs queued main-thread work on the calling thread until `done` holds. `idle` runs each
    // time the queue empties, before waiting.
    void run_until(const std::function<bool()>& done, const std::function<void()>& idle = {});

    // Receives every event on the main thread, in emission order.
    void set_event_listener(std::function<void(const std::string&, const std::string&)> f);
    // The events emitted while no listener was set.
    std::vector<std::pair<std::string, std::string>> recorded_events() const;
    std::optional<int> exit_code() const;

    // Window operations as they were asked for, failed ones included, with the time they ran.
    struct OpRecord {
        std::string label;
        WindowOp op;
        bool failed = false;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<OpRecord> op_log() const;
    // Makes every later `op` on `label` fail with `text` (nothing: succeed again).
    void fail_window_op(std::string label, WindowOp op, std::optional<std::string> text);

    // The tray icon as shown: its id, tooltip and menu; nothing when there is none.
    struct TrayView {
        std::string id;
        std::string tooltip;
        std::vector<TrayMenuItem> items;
    };
    std::optional<TrayView> tray() const;
    // How many tray icons were ever created.
    int trays_created() const;
    // The next tray creations fail with `text` (nothing: succeed again).
    void fail_tray(std::optional<std::string> text);
    // Whether a tray host shows icons (true by default).
    void set_tray_host(bool present);

    // Acts out what a user does, on the main thread.
    void request_close(std::string_view label);
    void change_focus(std::string_view label, bool gained);
    void click_tray(const TrayIconEvent& event);
    void choose_tray_item(std::string_view item_id);

  private:
    void deliver_window_event(std::string_view label, WindowEvent& event);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<UniqueFunction<void()>> queue_;
    std::vector<WindowState> windows_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::function<void(const std::string&, const std::string&)> listener_;
    ShellListeners listeners_;
    std::optional<int> exit_code_;
    std::vector<OpRecord> ops_;
    std::map<std::pair<std::string, WindowOp>, std::string> failing_;
    std::optional<TraySpec> tray_;
    int trays_created_ = 0;
    std::optional<std::string> tray_failure_;
    bool tray_host_ = true;
};

}  // namespace lb
