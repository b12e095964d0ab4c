#pragma once
// Our window-shell interface: what the application needs of the windows and the web views that
// host the interface. The GTK shell implements it with real windows; the headless shell keeps the
// windows as state and records events, for tests and the JSON-lines program.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/unique_function.h"

namespace lb {

// Receives the answers of one web view's calls. Called from any thread; an implementation
// marshals the answer to the main loop before it reaches the page.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    virtual void resolve(std::uint64_t call_id, std::string json) = 0;
    virtual void reject(std::uint64_t call_id, std::string text) = 0;
};

enum class WindowOp {
    Show,
    Hide,
    Unminimize,
    Focus,
    Close,
    AlwaysOnTopOn,
    AlwaysOnTopOff,
    DecorationsOff,
    ShadowOn
};

struct WindowState {
    std::string label;
    bool visible = false;
    bool decorations = true;
    bool shadow = false;
    bool always_on_top = false;
    bool focused = false;
    bool minimized = false;
};

// What happens to a window, as the application's window-event listener sees it.
enum class WindowEventKind { FocusGained, FocusLost, CloseRequested, Destroyed, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    // Set by the listener on a close request to keep the window.
    bool prevent_close = false;
};

enum class MouseButton { Left, Right, Middle };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    bool released = true;  // for clicks: the button went up (false: it went down)
};

struct TrayMenuItem {
    std::string id;
    std::string text;  // shown exactly as given, also when empty
};

// A tray icon with its menu. The icon image is the application's default window icon.
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> items;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

// The application's listeners. Called on the main thread.
struct ShellListeners {
    // Every event of every window.
    std::function<void(std::string_view label, WindowEvent& event)> window_event;
    // Every menu event of the application, the tray menu's included.
    std::function<void(std::string_view item_id)> menu_event;
};

class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // Runs `task` on the main thread, after what is already queued there.
    virtual void post(UniqueFunction<void()> task) = 0;
    // Sends a global event that every open window receives. Any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Performs a window operation; an error text when it fails (e.g. no such window). A close is the
    // shell's normal close request, which the window-event listener sees and may cancel.
    virtual std::optional<std::string> window_op(std::string_view label, WindowOp op) = 0;
    virtual std::vector<WindowState> windows() const = 0;

    // Builds and shows a tray icon; an error text when the shell refuses.
    virtual std::optional<std::string> create_tray(TraySpec spec) = 0;
    // Removes the tray icon with this id; nothing happens when there is none.
    virtual void remove_tray(std::string_view id) = 0;
    // Whether the tray icon with this id exists and something shows it to the user.
    virtual bool tray_shown(std::string_view id) const = 0;

    // Ends the application with `code`.
    virtual void exit(int code) = 0;

    virtual void set_listeners(ShellListeners listeners) = 0;
};

}  // namespace lb
