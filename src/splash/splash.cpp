#include "src/splash/splash.h"

#include <chrono>

#include "records/events.h"
#include "src/base/runtime.h"
#include "src/lib/app.h"
#include "src/lib/window_events.h"

namespace lb {

namespace {

// Time for the final progress frame to be painted before the splash window goes.
constexpr std::chrono::milliseconds kHandOverDelay{16};

bool has_window(WindowShell& shell, std::string_view label) {
    for (const auto& w : shell.windows())
        if (w.label == label) return true;
    return false;
}

}  // namespace

std::optional<std::string> emit_splash_progress(App& app, std::uint8_t percent, std::string message) {
    SplashProgressPayload p;
    p.percent = percent > 100 ? 100 : percent;
    p.message = std::move(message);
    app.emit(kSplashProgressEvent, encode(p));
    return std::nullopt;
}

void reveal_main_window(App& app) {
    auto& shell = app.shell();
    if (has_window(shell, kMainWindow)) {
        (void)shell.window_op(kMainWindow, WindowOp::Show);
        (void)shell.window_op(kMainWindow, WindowOp::Focus);
    }
    if (has_window(shell, kSplashWindow)) {
        (void)shell.window_op(kSplashWindow, WindowOp::AlwaysOnTopOff);
        if (shell.window_op(kSplashWindow, WindowOp::Close))
            (void)shell.window_op(kSplashWindow, WindowOp::Hide);
    }
}

void splash_finish(Invocation&& inv) {
    App& app = *inv.app;
    (void)emit_splash_progress(app, 100, "Ready");
    // The window operations belong to the main thread; the wait holds no thread.
    runtime::spawn_after(kHandOverDelay, [&app] { app.shell().post([&app] { reveal_main_window(app); }); });
    inv.reply.ok_null();
}

}  // namespace lb
