/*
 * Handles window and tray events so that the main window can be closed to the tray and brought
 * back. A close request is turned into hiding only while the CloseToBackground flag is on and the
 * tray icon is shown. The icon's callbacks then lead back here, to show the window again or to
 * exit.
 */
#include "src/app/window_events.h"

#include "src/lib/app.h"
#include "src/pty/pty_manager.h"
#include "src/telemetry/telemetry.h"

namespace lb {

void handle_window_event(App& app, std::string_view label, WindowEvent& event) {
    track_main_window_focus(app, label, event);
    hide_main_on_close(app, label, event);
    if (event.kind == WindowEventKind::Destroyed) close_window_sessions(app.state<PtyManager>(), label);
}

void hide_main_on_close(App& app, std::string_view label, WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested || label != kMainWindow) return;
    if (!app.state<CloseToBackground>().on.load()) return;
    // Hidden without a tray icon that someone can see, the window would have no way back: the
    // close then goes ahead as with the setting off.
    if (!app.shell().tray_shown(kTrayId)) return;
    event.prevent_close = true;
    (void)app.shell().window_op(label, WindowOp::Hide);
}

std::optional<std::string> apply_close_to_background(App& app, bool enabled, std::string show_label,
                                                     std::string quit_label) {
    // Stored before the icon is built: should that fail, hide_main_on_close finds no shown tray
    // and lets the close go ahead.
    app.state<CloseToBackground>().on.store(enabled);
    // Needed in both cases: switched off, the icon has to go; switched on, a new one with the new
    // labels takes its place.
    app.shell().remove_tray(kTrayId);
    if (!enabled) return std::nullopt;
    TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = std::string(kTrayTooltip);
    spec.items.push_back({std::string(kTrayShow), std::move(show_label)});
    spec.items.push_back({std::string(kTrayQuit), std::move(quit_label)});
    // Both callbacks keep a reference to the App, so it must outlive the icon.
    spec.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
    spec.on_icon = [&app](const TrayIconEvent& e) { on_tray_icon_event(app, e); };
    return app.shell().create_tray(std::move(spec));
}

void show_main_window(App& app) {
    auto& shell = app.shell();
    bool exists = false;
    for (const auto& w : shell.windows()) exists = exists || w.label == kMainWindow;
    // With the main window already destroyed there is nothing to bring back, and no new one is
    // made.
    if (!exists) return;
    (void)shell.window_op(kMainWindow, WindowOp::Show);
    (void)shell.window_op(kMainWindow, WindowOp::Unminimize);
    (void)shell.window_op(kMainWindow, WindowOp::Focus);
}

void on_tray_menu_event(App& app, std::string_view item_id) {
    if (item_id == kTrayShow) {
        show_main_window(app);
    } else if (item_id == kTrayQuit) {
        app.shell().exit(0);
    }
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
    // Only the release of the left button counts, so the press belonging to the same click does
    // nothing.
    if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Left && event.released)
        show_main_window(app);
}

}  // namespace lb
