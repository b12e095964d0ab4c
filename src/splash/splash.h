#pragma once
// The start-up phase: progress reports to the splash window and the hand-over to the main window.
#include <cstdint>
#include <optional>
#include <string>

#include "src/platform/invocation.h"

namespace lb {

class App;

inline constexpr std::string_view kSplashProgressEvent = "splash-progress";

// Emits "splash-progress" to every window with the percentage limited to 100 and the message as
// given. The shell's error text when the emission fails.
std::optional<std::string> emit_splash_progress(App& app, std::uint8_t percent, std::string message);

// Shows and focuses "main", then takes the splash window away (always-on-top off, close, or hide
// when the close fails). Missing windows are skipped; failures are ignored. Runs on the main thread.
void reveal_main_window(App& app);

// The command `splash_finish`: a last report (100, "Ready"), the answer null at once, and the
// hand-over 16 ms later, or 16 ms after the splash window has shown itself when it has not yet
// (waiting 2 s at most).
void splash_finish(Invocation&& inv);

}  // namespace lb
