#pragma once
// Usage telemetry as far as the application shell uses it: the state registered by the setup step
// and the record of when the main window lost the focus. Sending (the heartbeat and the collector)
// is not built yet; nothing is sent.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/shell.h"

namespace lb {

class App;

struct Telemetry {
    std::string version;
    std::mutex mutex;
    // Since when "main" has been without the focus; none while it has it (or before it lost it).
    std::optional<std::chrono::steady_clock::time_point> main_unfocused_since;
};

// Registers the telemetry state once; a second call keeps the first state.
void telemetry_start(App& app);

// Records focus changes of "main"; does nothing before telemetry_start has run.
void track_main_window_focus(App& app, std::string_view label, const WindowEvent& event);

}  // namespace lb
