#include "src/splash/splash.h"

#include <chrono>

#include "records/events.h"
#include "src/base/runtime.h"
#include "src/lib/app.h"

namespace lb {

namespace {

// Time for the final progress frame to be painted before the splash window goes.
constexpr std::chrono::milliseconds kHandOverDelay{16};

// The main page loads alongside the splash page and may be ready before the splash window has
// shown itself: the hand-over waits for it to be seen, this long at most.
constexpr std::chrono::milliseconds kSplashShownWait{2000};

bool has_window(WindowShell& shell, std::string_view label) {
    for (const auto& w : shell.windows())
        if (w.label == label) return true;
    return false;
}

bool splash_not_yet_shown(WindowShell& shell) {
    for (const auto& w : shell.windows())
        if (w.label == kSplashWindow) return !w.visible;
    return false;
}

// Reveals "main" kHandOverDelay after the splash window is seen (or gone, or waited for long
// enough); `waited` when it was not yet seen at the last look.
void hand_over(App& app, std::chrono::steady_clock::time_point give_up, bool waited) {
    // The window operations belong to the main thread; the wait holds no thread.
    runtime::spawn_after(kHandOverDelay, [&app, give_up, waited] {
        app.shell().post([&app, give_up, waited] {
            if (splash_not_yet_shown(app.shell()) && std::chrono::steady_clock::now() < give_up) {
                hand_over(app, give_up, true);
            } else if (waited) {
                hand_over(app, give_up, false);  // a frame for the splash window just shown
            } else {
                reveal_main_window(app);
            }
        });
    });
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
    hand_over(app, std::chrono::steady_clock::now() + kSplashShownWait, false);
    inv.reply.ok_null();
}

}  // namespace lb
