#pragma once
// Window events, close to background and the tray icon.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "src/lib/app.h"
#include "src/platform/shell.h"

namespace lb {

class App;

inline constexpr std::string_view kTrayId = "larchbow-tray";
inline constexpr std::string_view kTrayTooltip = "Larchbow";
inline constexpr std::string_view kTrayShow = "tray-show";
inline constexpr std::string_view kTrayQuit = "tray-quit";

// Managed state: while on, closing "main" hides it to the tray. Off at start.
struct CloseToBackground {
    std::atomic<bool> on{false};
};

// The window-event listener: focus changes of "main" to telemetry, a close of "main" turned into
// hiding it while close to background is on, and the terminal sessions of a destroyed window ended.
void handle_window_event(App& app, std::string_view label, WindowEvent& event);
void hide_main_on_close(App& app, std::string_view label, WindowEvent& event);

// Sets the flag, removes the tray icon and, when enabled, builds it anew with these labels. The
// shell's error text when building the icon fails (the flag keeps the new value).
std::optional<std::string> apply_close_to_background(App& app, bool enabled, std::string show_label,
                                                     std::string quit_label);

// Shows, unminimizes and focuses "main"; failures are ignored.
void show_main_window(App& app);

void on_tray_menu_event(App& app, std::string_view item_id);
void on_tray_icon_event(App& app, const TrayIconEvent& event);

}  // namespace lb
