// The shell's own commands that the pages call: window operations ("plugin:window|..."), events
// ("plugin:event|...") and the application's identity ("plugin:app|..."). The other areas of the
// permission table have no command that our pages use; they answer that the command is not available.
#include "records/json_writer.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/shell_impl.h"

namespace lb::gtk {

namespace {

// Replies carry JSON text, so a plain string has to be quoted and escaped before it is handed to
// ok().
std::string json_text(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

// Hands the move to the window manager as if button 1 were pressed at the pointer's current place.
// The call arrives as a message and not as a GTK event, so there is no event to take the button,
// position or time from. Without a seat or pointer nothing happens, and the page still gets null.
void start_dragging(GtkWindow* win) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    // These are root coordinates, which is what gtk_window_begin_move_drag expects, not ones
    // relative to the window.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
}

// Answers true once the call has its reply, and false, with no reply made, when the command is
// unknown. The target window is looked up before the command's name, so a label that matches no
// window is reported even for an unknown command.
bool window_call(GtkShell::Impl& impl, PluginCall& call) {
    const PluginArgs args(call.args);
    // The window a window command acts on: its "label" argument, else the calling window.
    const auto target = label_arg(call, args, "label", call.window);
    // No reply is made here, so label_arg must already have answered the call when it gives
    // nothing.
    if (!target) return true;
    const std::string& label = *target;
    Window* w = impl.find(label);
    if (!w) {
        call.reply.err("window not found: " + label);
        return true;
    }
    GtkWindow* win = w->window;
    const std::string& c = call.command;
    // Ends a command that has no value to give: an error text becomes the failure, nothing becomes
    // null.
    auto done = [&](std::optional<std::string> e = std::nullopt) {
        if (e)
            call.reply.err(std::move(*e));
        else
            call.reply.ok_null();
    };
    auto answer_bool = [&](bool b) { call.reply.ok(b ? "true" : "false"); };
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    // A window that is not realized yet has no GdkWindow; its state is then 0, and is_minimized,
    // is_fullscreen and is_always_on_top answer false.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (c == "show") {
        done(impl.self->window_op(label, WindowOp::Show));
    } else if (c == "hide") {
        done(impl.self->window_op(label, WindowOp::Hide));
    } else if (c == "set_focus") {
        done(impl.self->window_op(label, WindowOp::Focus));
    } else if (c == "close") {
        // Nothing after this uses `w` or `win`, so it does not matter here whether closing has
        // already destroyed the window.
        done(impl.self->window_op(label, WindowOp::Close));
    } else if (c == "unminimize") {
        done(impl.self->window_op(label, WindowOp::Unminimize));
    } else if (c == "minimize") {
        // This and the maximize calls are requests to the window manager. The reply does not wait
        // for them, so a page that asks is_minimized straight afterwards may still get false.
        gtk_window_iconify(win);
        done();
    } else if (c == "maximize") {
        gtk_window_maximize(win);
        done();
    } else if (c == "unmaximize") {
        gtk_window_unmaximize(win);
        done();
    } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(win))
            gtk_window_unmaximize(win);
        else
            gtk_window_maximize(win);
        done();
    } else if (c == "start_dragging") {
        start_dragging(win);
        done();
    } else if (c == "set_always_on_top") {
        auto v = args.boolean("value");
        // A missing value is refused like one of another type, rather than read as false.
        if (!v) {
            call.reply.err("invalid args `value` for command `set_always_on_top`: expected a boolean");
            return true;
        }
        done(impl.self->window_op(label, *v ? WindowOp::AlwaysOnTopOn : WindowOp::AlwaysOnTopOff));
    } else if (c == "is_visible") {
        // This is the widget's own flag, which minimizing does not change: a minimized window
        // still counts as visible.
        answer_bool(gtk_widget_get_visible(GTK_WIDGET(win)));
    } else if (c == "is_maximized") {
        answer_bool(gtk_window_is_maximized(win));
    } else if (c == "is_minimized") {
        answer_bool((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (c == "is_fullscreen") {
        answer_bool((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    } else if (c == "is_focused") {
        answer_bool(gtk_window_is_active(win));
    } else if (c == "is_decorated") {
        answer_bool(gtk_window_get_decorated(win));
    } else if (c == "is_resizable") {
        answer_bool(gtk_window_get_resizable(win));
    } else if (c == "is_closable") {
        answer_bool(gtk_window_get_deletable(win));
    } else if (c == "is_always_on_top") {
        // Read from the state GDK reports, not from what set_always_on_top last asked for.
        answer_bool((state & GDK_WINDOW_STATE_ABOVE) != 0);
    } else if (c == "title") {
        const char* t = gtk_window_get_title(win);
        // A window without a title gives GTK's null, which is answered as an empty JSON string.
        call.reply.ok(json_text(t ? t : ""));
    } else if (c == "get_all_windows") {
        // The list covers all of the shell's labels, yet the target must still exist for the
        // command to get this far.
        JsonWriter out;
        out.begin_array();
        for (const auto& l : impl.self->window_labels()) out.value(l);
        out.end_array();
        call.reply.ok(out.take());
    } else if (c == "scale_factor") {
        // GTK's scale factor is a whole number, so its decimal text is already valid JSON, such as
        // 2.
        call.reply.ok(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(win))));
    } else {
        return false;
    }
    return true;
}

// Follows the same rule as window_call: true when the call has been answered, false without a
// reply for an unknown command.
bool event_call(GtkShell::Impl& impl, PluginCall& call) {
    const PluginArgs args(call.args);
    const std::string& c = call.command;
    // The event's name, or nothing (and the call answered). A page's listeners would take a name
    // with a NUL for the name before it.
    auto event_name = [&]() -> std::optional<std::string> {
        auto e = args.text("event");
        if (!e || e->empty()) {
            call.reply.err("invalid args `event` for command `" + c + "`: expected an event name");
            return std::nullopt;
        }
        if (e->find('\0') != std::string::npos) {
            call.reply.err(std::string(kNulInArgument));
            return std::nullopt;
        }
        return e;
    };
    if (c == "listen" || c == "unlisten") {
        // Pages keep their own listeners; every event reaches every page of ours.
        static std::uint64_t next_listener = 0;
        // The name is only checked, not stored, and unlisten skips the check. One counter serves
        // all pages, so the first listen gets 1 and no two listeners share a number.
        if (c == "listen" && !event_name()) return true;
        call.reply.ok(c == "listen" ? std::to_string(++next_listener) : "null");
        return true;
    }
    if (c == "emit" || c == "emit_to") {
        auto name = event_name();
        if (!name) return true;
        // The payload stays the JSON text the page sent and is not decoded here; without one,
        // listeners get null.
        std::string payload = args.raw("payload").value_or("null");
        if (c == "emit") {
            impl.self->emit(*name, std::move(payload));
        } else {
            // Unlike a window command, emit_to passes no default label, so it does not fall back
            // to the calling window.
            const auto target = label_arg(call, args, "target", std::nullopt);
            if (!target) return true;
            // Labels compare byte for byte: an event for a window that is not there reaches nobody,
            // and the page is told so.
            if (!impl.find(*target)) {
                call.reply.err("window not found: " + *target);
                return true;
            }
            impl.self->emit_to(*target, *name, std::move(payload));
        }
        call.reply.ok_null();
        return true;
    }
    return false;
}

bool app_call(GtkShell::Impl& impl, PluginCall& call) {
    // The context is dereferenced before the command is looked at, so it must be set before any
    // call of this area arrives.
    const auto& ctx = *impl.context;
    const std::string& c = call.command;
    if (c == "version") {
        call.reply.ok(json_text(ctx.version));
    } else if (c == "name") {
        call.reply.ok(json_text(ctx.product_name));
    } else if (c == "identifier") {
        call.reply.ok(json_text(ctx.identifier));
    } else if (c == "shell_version") {
        // These functions report the WebKit library loaded at run time, which can be newer than
        // the headers the program was built with.
        call.reply.ok(json_text(std::to_string(webkit_get_major_version()) + "." +
                                std::to_string(webkit_get_minor_version()) + "." +
                                std::to_string(webkit_get_micro_version())));
    } else if (c == "supports_multiple_windows") {
        call.reply.ok("true");
    } else {
        return false;
    }
    return true;
}

}  // namespace

// An unknown area and an unknown command within a known one both give false with no reply made, so
// the caller has to answer the page in either case.
bool GtkShell::Impl::core_call(PluginCall& call, std::string_view area) {
    if (area == "window") return window_call(*this, call);
    if (area == "event") return event_call(*this, call);
    if (area == "app") return app_call(*this, call);
    return false;
}

}  // namespace lb::gtk
