/*
 * Puts the application's long-lived objects into the App and wires the shell's window and menu
 * events to their handlers. Those handlers look the objects up in the App, so
 * register_managed_states has to run before the first event arrives. The listeners keep a
 * reference to the App, which must therefore outlive them.
 */
#include "src/app/app_setup.h"

#include <memory>

#include "src/git/process/repo.h"
#include "src/lib/app.h"
#include "src/app/menu_events.h"
#include "src/app/window_events.h"
#include "src/mcp/mcp_state.h"
#include "src/pty/pty_manager.h"
#include "src/telemetry/telemetry.h"
#include "src/watcher/watcher_manager.h"

namespace lb {

void register_managed_states(App& app) {
    auto repos = std::make_shared<RepoManager>();
    auto watchers = std::make_shared<WatcherManager>();
    // An id the registry lets go of takes its change watcher with it.
    repos->on_drop([watchers = std::weak_ptr(watchers)](const std::vector<std::string>& ids) {
        // The callback holds the watcher manager weakly, so the repository manager does not keep
        // it alive; once it is gone the ids are ignored.
        if (auto w = watchers.lock()) w->stop(ids);
    });
    app.manage(std::move(repos));
    app.manage(std::make_shared<PtyManager>());
    app.manage(std::make_shared<CloseToBackground>());
    app.manage(std::make_shared<Mcp>());
    app.manage(std::move(watchers));
}

ShellListeners app_listeners(App& app) {
    ShellListeners l;
    l.window_event = [&app](std::string_view label, WindowEvent& e) { handle_window_event(app, label, e); };
    l.menu_event = [&app](std::string_view id) { on_menu_event(app, id); };
    return l;
}

std::optional<std::string> setup_app(App& app) {
    auto& shell = app.shell();
    bool has_main = false;
    for (const auto& w : shell.windows()) has_main = has_main || w.label == kMainWindow;
    if (has_main) {
        // The interface draws its own title bar.
        if (auto e = shell.window_op(kMainWindow, WindowOp::DecorationsOff)) return e;
        if (auto e = shell.window_op(kMainWindow, WindowOp::ShadowOn)) return e;
    }
    // Reached only when neither window operation failed, or when there was no main window to
    // change.
    telemetry_start(app);
    return std::nullopt;
}

}  // namespace lb
