#pragma once
// Our window-shell interface: what the application needs of the windows and the web views that
// host the interface. The GTK shell implements it with real windows; the headless shell keeps the
// windows as state and records events, for tests and the JSON-lines program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/unique_function.h"

namespace lb {

// Receives the answers of one web view's calls. Called from any thread; an implementation
// marshals the answer to the main loop before it reaches the page.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void resolve(std::uint64_t call_id, std::string json) = 0;
    virtual void reject(std::uint64_t call_id, std::string text) = 0;
};

enum class WindowOp { Show, Hide, Unminimize, Focus, Close, AlwaysOnTopOn, AlwaysOnTopOff, DecorationsOff, ShadowOn };

struct WindowState {
    std::string label;
    bool visible = false;
    bool decorations = true;
    bool shadow = false;
    bool always_on_top = false;
    bool focused = false;
    bool minimized = false;
};

class WindowShell {
public:
    virtual ~WindowShell() = default;

    // Runs `task` on the main thread, after what is already queued there.
    virtual void post(UniqueFunction<void()> task) = 0;
    // Sends a global event that every open window receives. Any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Performs a window operation; an error text when it fails (e.g. no such window).
    virtual std::optional<std::string> window_op(std::string_view label, WindowOp op) = 0;
    virtual std::vector<WindowState> windows() const = 0;
    // Shows or removes the tray icon.
    virtual void set_tray(bool present) = 0;
    // Ends the application with `code`.
    virtual void exit(int code) = 0;
};

}  // namespace lb
