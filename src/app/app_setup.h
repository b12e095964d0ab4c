#pragma once
// The application's assembly as every shell does it: the managed states, the listeners, and the
// setup step that runs once the windows exist.
#include <optional>
#include <string>

#include "src/platform/shell.h"

namespace lb {

class App;

// Registers RepoManager, PtyManager, CloseToBackground, Mcp and WatcherManager, in this order, each
// empty; an id that the registry lets go of stops its watcher (RepoManager::on_drop). A type
// registered twice ends the process (exit code 101).
void register_managed_states(App& app);

// The window-event and menu-event listeners of the application.
ShellListeners app_listeners(App& app);

// Turns the decorations of "main" off and its shadow on, then starts telemetry. The failed window
// operation's error when one fails (telemetry then does not start). Without a "main" window only
// telemetry starts.
std::optional<std::string> setup_app(App& app);

}  // namespace lb
