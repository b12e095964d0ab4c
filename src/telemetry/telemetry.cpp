#include "src/telemetry/telemetry.h"

#include "config/app_context.h"
#include "src/lib/app.h"

namespace lb {

void telemetry_start(App& app) {
    if (app.try_state<Telemetry>()) return;
    auto t = std::make_shared<Telemetry>();
    t->version = std::string(kAppVersion);
    app.manage(std::move(t));
}

void track_main_window_focus(App& app, std::string_view label, const WindowEvent& event) {
    if (label != "main") return;
    if (event.kind != WindowEventKind::FocusGained && event.kind != WindowEventKind::FocusLost) return;
    auto t = app.try_state<Telemetry>();
    if (!t) return;
    std::lock_guard lock(t->mutex);
    if (event.kind == WindowEventKind::FocusLost)
        t->main_unfocused_since = std::chrono::steady_clock::now();
    else
        t->main_unfocused_since.reset();
}

}  // namespace lb
