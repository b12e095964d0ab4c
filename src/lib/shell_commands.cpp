// The application shell's own commands: start-up progress and the hand-over, the kind of
// installation, close to background, and the menu language.
#include <array>
#include <cstdint>

#include "records/json_writer.h"
#include "src/lib/command.h"
#include "src/lib/command_areas.h"
#include "src/lib/window_events.h"
#include "src/platform/package_identity.h"
#include "src/splash/splash.h"

namespace lb {

namespace {

void splash_progress(Invocation&& inv) {
    std::uint8_t percent = 0;
    std::string message;
    // decode_arg has already answered the call when it returns false, so the body just returns.
    // Nothing is emitted unless both arguments decode.
    if (!decode_arg(inv, percent, "percent") || !decode_arg(inv, message, "message")) return;
    // The returned optional holds an error's text; empty means success.
    if (auto e = emit_splash_progress(*inv.app, percent, std::move(message))) {
        inv.reply.err(std::move(*e));
        return;
    }
    inv.reply.ok_null();
}

void app_distribution(Invocation&& inv) {
    std::string s;
    // The call with an argument picks the overload that takes install facts, not this handler. Its
    // result is written as a JSON string because the reply carries JSON text.
    append_json_string(s, app_distribution(current_install_facts()));
    inv.reply.ok(std::move(s));
}

void set_close_to_background(Invocation&& inv) {
    bool enabled = false;
    std::string show_label;
    std::string quit_label;
    // The || chain stops at the first argument that fails, so the call gets one decoding error and
    // no setting is applied from a partly read request.
    if (!decode_arg(inv, enabled, "enabled") || !decode_arg(inv, show_label, "showLabel") ||
        !decode_arg(inv, quit_label, "quitLabel"))
        return;
    if (auto e = apply_close_to_background(*inv.app, enabled, std::move(show_label), std::move(quit_label))) {
        inv.reply.err(std::move(*e));
        return;
    }
    inv.reply.ok_null();
}

// No application menu exists on this platform: the locale is checked and dropped.
void set_menu_locale(Invocation&& inv) {
    std::string locale;
    if (!decode_arg(inv, locale, "locale")) return;
    inv.reply.ok_null();
}

// Sync rows run inside the dispatcher call on the main thread, so a slow body there would hold up
// the window; splash_finish goes to the worker pool instead.
constexpr std::array kEntries{
    CommandEntry{"app_distribution", CommandMode::Sync, app_distribution},
    CommandEntry{"set_close_to_background", CommandMode::Sync, set_close_to_background},
    CommandEntry{"set_menu_locale", CommandMode::Sync, set_menu_locale},
    CommandEntry{"splash_finish", CommandMode::Async, splash_finish},
    CommandEntry{"splash_progress", CommandMode::Sync, splash_progress},
};

}  // namespace

// The array has static storage, so the span stays valid after the return.
std::span<const CommandEntry> shell_commands() {
    return kEntries;
}

}  // namespace lb
