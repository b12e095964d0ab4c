/*
 * Runs the application's windows on GTK: a top-level window around one WebKitGTK view for each
 * definition, with pages served from the application's own URI scheme. A page's call arrives as a
 * script message, is parked in the window's ViewSink under a number, passes the address and
 * permission checks of handle_call and goes to a plug-in or the invoke handler. The answer finds
 * its way back by that number, and post() carries it from whichever thread gave it to the GTK main
 * loop, where the page's reply is completed. build() must succeed before run(), which creates the
 * windows and then runs the setup. When a web process ends, its open calls are dropped and the
 * page is loaded again, up to a limit.
 */
#include "src/platform/gtk/gtk_shell.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <variant>

#include "config/asset_serving.h"
#include "config/user_folders.h"
#include "records/json_writer.h"
#include "src/platform/gtk/page_bridge/protocol.h"
#include "src/platform/gtk/shell_impl.h"
#include "src/platform/ipc_message.h"

namespace lb::gtk {

bool is_app_uri(std::string_view uri) {
    const std::string origin = std::string(kAppOrigin);
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                       uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

// ---- Answers ---------------------------------------------------------------------------------

ViewSink::~ViewSink() {
    // Calls still parked here get no answer; only the references held for them are dropped.
    for (auto& [id, p] : pending_) release(p);
}

// Gives back the references that add() took. The entry is blanked afterwards, so releasing it a
// second time does nothing.
void ViewSink::release(Pending& p) {
    if (p.reply) webkit_script_message_reply_unref(p.reply);
    if (p.context) g_object_unref(p.context);
    p = {};
}

// Takes references of its own on the reply and the context, because the answer may come long after
// the signal handler that lent them has returned. Whoever removes the entry must release() it.
std::uint64_t ViewSink::add(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::lock_guard lock(mutex_);
    const auto id = ++next_;
    // The entry remembers which document was current when the call came in, so that a later answer
    // can tell whether the page has been replaced since.
    pending_[id] = Pending{webkit_script_message_reply_ref(reply),
                           context ? static_cast<JSCContext*>(g_object_ref(context)) : nullptr, document_};
    return id;
}

// Finding and erasing happen under one lock, so of several answers to the same call only the first
// gets the entry; the others see false and must do nothing. The references pass to the caller.
bool ViewSink::take(std::uint64_t id, Pending& p) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    p = it->second;
    pending_.erase(it);
    return true;
}

// Runs on the answering thread and only looks at the entry; taking it is left to the main loop. A
// call that is already gone leaves document at 0, as does one made before any document was
// announced, and deliver() later finds nothing to answer in the first case.
void ViewSink::resolve(std::uint64_t call_id, std::string json) {
    std::uint64_t document = 0;
    {
        // The lock covers the lookup alone, so writing a large file below does not hold up the
        // main loop while it adds or takes calls.
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(call_id); it != pending_.end()) document = it->second.document;
    }
    // A large answer is written as bytes here, on the answering thread: the main thread only hands
    // the file over. Without a file it goes in the reply, as a small one does.
    if (answer_goes_as_bytes(json.size(), document != 0)) {
        if (auto file = answer_file(json)) return deliver_bytes(call_id, std::move(*file));
    }
    deliver(call_id, true, std::move(json));
}
void ViewSink::reject(std::uint64_t call_id, std::string text) {
    deliver(call_id, false, std::move(text));
}

// The queued task holds the sink by shared_ptr, so the sink lives until the task has run even if
// its window is gone by then. If the call was answered already or its window closed, take() fails
// and the text is dropped silently.
void ViewSink::deliver(std::uint64_t id, bool ok, std::string text) {
    shell_.post([self = shared_from_this(), id, ok, text = std::move(text)] {
        Pending p;
        if (!self->take(id, p)) return;
        if (ok && p.context) {
            JSCValue* v = jsc_value_new_string(p.context, text.c_str());
            webkit_script_message_reply_return_value(p.reply, v);
            g_object_unref(v);
        } else {
            // Two cases end here: a rejection, which sends its own text, and a good answer without
            // a script context, in which no string value can be made.
            webkit_script_message_reply_return_error_message(p.reply,
                                                             ok ? "no script context" : text.c_str());
        }
        release(p);
    });
}

namespace {

// What undelivered() needs once the send has finished. The shared_ptr keeps the sink alive over
// the asynchronous send.
struct SentAnswer {
    std::shared_ptr<ViewSink> sink;
    std::string token;
    std::uint64_t document = 0;
};

// Takes ownership of the record, so it is freed on both ways out. The error is freed and not
// looked at further: whether a reply came decides alone.
void on_answer_sent(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SentAnswer> sent(static_cast<SentAnswer*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) g_error_free(error);
    // The module answered: the page has every slice, was told of an error, or is gone. Without an
    // answer (no module took the message) the page still waits.
    if (reply) {
        g_object_unref(reply);
        return;
    }
    sent->sink->undelivered(sent->token, sent->document);
}

}  // namespace

// Sends a large answer in two parts that share a token: the page gets a marker string as its
// reply, and the module in the web process gets the file descriptor in a user message. Until the
// task runs, the file belongs to the lambda, so it also goes away when the call can no longer be
// taken.
void ViewSink::deliver_bytes(std::uint64_t id, AnswerFile file) {
    shell_.post([self = shared_from_this(), id, file = std::move(file)]() mutable {
        Pending p;
        if (!self->take(id, p)) return;
        // The current document is read again on the main loop, since the page may have changed
        // while the answer was being made. A call from document 7 that finds 8 here gets an error
        // and no bytes are sent.
        std::uint64_t document = 0;
        {
            std::lock_guard lock(self->mutex_);
            document = self->document_;
        }
        if (!p.context) {
            webkit_script_message_reply_return_error_message(p.reply, "no script context");
        } else if (!self->view_ || p.document != document) {
            // The document that called is gone: nobody would take the bytes.
            webkit_script_message_reply_return_error_message(p.reply, "the page that called is gone");
        } else {
            // The reply goes first, so that the page mostly knows the token by the time the module
            // asks whether a call waits on it; the module asks again for a while when not.
            const std::string token = delivery_token();
            JSCValue* v = jsc_value_new_string(p.context, bytes_marker(token).c_str());
            webkit_script_message_reply_return_value(p.reply, v);
            g_object_unref(v);
            // The descriptor changes owner: release() gives it up and the list takes it without
            // duplicating it, closing it when the list is freed. Keeping it in file as well would
            // close it twice.
            const int fd = file.fd.release();
            GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
            // The message keeps its own reference to the list, so ours is dropped right after. The
            // cast to guint64 is needed because g_variant_new reads variadic arguments by the
            // format, where t takes exactly 64 bits.
            WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
                page_bridge::kAnswerMessage,
                g_variant_new("(stt)", token.c_str(), static_cast<guint64>(file.size), p.document), fds);
            g_object_unref(fds);
            webkit_web_view_send_message_to_page(self->view_, message, nullptr, on_answer_sent,
                                                 new SentAnswer{self, token, p.document});
        }
        release(p);
    });
}

// Calls added from now on carry this number. Those already parked keep the older one, which is how
// deliver_bytes() recognises them as stale.
void ViewSink::set_document(std::uint64_t document) {
    std::lock_guard lock(mutex_);
    document_ = document;
}

// The page already holds the marker and waits for its token, so the failure has to reach it by
// script; the reply itself is used up. A newer document never saw the token and is left alone, and
// after close() there is no view to tell.
void ViewSink::undelivered(const std::string& token, std::uint64_t document) {
    {
        std::lock_guard lock(mutex_);
        if (document != document_) return;
    }
    if (!view_) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "text", g_variant_new_string("the answer could not be delivered"));
    // The dictionary's keys become the variables that the script body sees, so token and text must
    // be spelled the same in both places.
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__LARCHBOW__) window.__LARCHBOW__.deliver(token, 'error', text);", -1,
        g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Empties the table in one step, so the callers can answer or release the entries without holding
// the lock. An answer that arrives afterwards finds no entry. Setting the document to 0 also makes
// bytes already under way for the old page count as stale in undelivered().
std::unordered_map<std::uint64_t, ViewSink::Pending> ViewSink::take_all() {
    std::unordered_map<std::uint64_t, Pending> taken;
    std::lock_guard lock(mutex_);
    document_ = 0;
    taken.swap(pending_);
    return taken;
}

// For a view that lives on without its web process: unlike close(), it keeps view_, since the same
// view loads a page again.
void ViewSink::page_lost() {
    // Until the next process announces its document, answers go in the reply. The calls' replies
    // reach nobody now; answering them lets WebKit's side of each go as well.
    for (auto& [id, p] : take_all()) {
        webkit_script_message_reply_return_error_message(p.reply, "the page that called is gone");
        release(p);
    }
}

// For a window being destroyed. Reply handles and queued tasks may still share the sink, so it has
// to stay usable: with the table empty and view_ null, they find nothing to do. The parked replies
// are released without an answer.
void ViewSink::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    for (auto& [id, p] : take_all()) release(p);
    view_ = nullptr;
}

// ---- The shell's inside ----------------------------------------------------------------------

namespace {

// Runs on the main loop. Each round swaps out the whole queue and runs it without the lock, so a
// task may itself call post(); what it adds is picked up by the next round, after the rest of the
// present batch.
gboolean drain_queue(gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    for (;;) {
        std::deque<UniqueFunction<void()>> batch;
        {
            std::lock_guard lock(impl->queue_mutex);
            if (impl->queue.empty()) {
                // Cleared under the same lock that found the queue empty. If the lock were let go
                // in between, a post() could still see the flag set, schedule nothing, and leave
                // its task waiting.
                impl->drain_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            batch.swap(impl->queue);
        }
        for (auto& task : batch) {
            try {
                task();
            } catch (...) {
                // A task must not unwind into GTK's loop.
            }
        }
    }
}

// Answers a page's request for one of the application's files. An address with our scheme but
// another origin fails with an error; everything else gets whatever status serve_asset chose,
// along with its content security policy if there is one.
void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    AssetResponse r = serve_asset(*impl->context, uri_path(uri));
    // g_bytes_new copies the body, so WebKit can go on reading the stream after r is gone.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    if (r.content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", r.content_security_policy->c_str());
    // The response takes over the headers here, which is why they are not released below like the
    // other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Returning TRUE tells WebKit that the reply is being taken care of, now or later. A message that
// is not a string goes on as empty text, so the call still passes through handle_call and is
// parked there like the others. The context is only borrowed; ViewSink::add takes a reference.
gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    w->impl->handle_call(*w, std::move(text), reply, jsc_value_get_context(value));
    return TRUE;
}

// Compares the scheme as written, in lower case. Addresses with other schemes are refused without
// being opened anywhere.
bool opens_outside(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
}

// No window leaves our pages: a link elsewhere that the user follows (in this window or a new one)
// goes to the system's handler, every other navigation away is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<Window*>(data);
    // FALSE leaves the other kinds of decision, such as those about responses, to WebKit's
    // default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri_c = webkit_uri_request_get_uri(req);
    const std::string uri = uri_c ? uri_c : "";
    // The type is part of the test because a request for a new window is refused even for one of
    // our own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The decision is settled before the opener is asked, so the link does not load in this view
    // whatever the opener does.
    webkit_policy_decision_ignore(decision);
    // Both conditions are needed: a navigation started by a script has another type, and a link
    // followed with the middle button (2) or without the mouse (0) fails the second test. Those
    // are refused and nothing opens.
    const bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) == 1;
    if (clicked && opens_outside(uri)) {
        if (ShellPlugin* opener = w->impl->plugin("opener")) {
            PluginCall call;
            call.window = w->label;
            call.command = "open_link";
            std::string args = "{\"url\":";
            append_json_string(args, uri);
            args.push_back('}');
            call.args = std::move(args);
            (void)opener->call(*w->impl->self, call);
        }
    }
    return TRUE;
}

// The pages' bridge module announces each new document of the view's page.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    // Other messages get FALSE and stay unhandled. The parameters' type is checked before
    // unpacking, as g_variant_get requires a match; an announcement of another shape is taken but
    // changes nothing.
    if (std::string_view(webkit_user_message_get_name(message)) != page_bridge::kReadyMessage) return FALSE;
    GVariant* v = webkit_user_message_get_parameters(message);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(t)"))) {
        guint64 document = 0;
        g_variant_get(v, "(t)", &document);
        static_cast<Window*>(data)->sink->set_document(document);
    }
    return TRUE;
}

// The dead page's calls are settled first, before page_ended() may start the next load in the same
// view.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->sink->page_lost();
    w->impl->page_ended(*w, reason);
}

// Moves the mark set by show_stopped_page() from loading to shown once the load commits. A later
// commit finds loading false and so clears shown: following the link on the stopped page puts the
// window back to normal.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    w->stopped_page_shown = std::exchange(w->stopped_page_loading, false);
}

// Returning no widget refuses the new view, so a page cannot open a window by itself.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// TRUE keeps the window open; FALSE lets GTK go on to destroy it, which leads to on_destroy. A
// listener objects by setting prevent_close in the event, and the plug-ins hear of the closing
// only when none did.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = w->impl;
    WindowEvent e{WindowEventKind::CloseRequested};
    const std::string label = w->label;
    if (impl->listeners.window_event) impl->listeners.window_event(label, e);
    if (e.prevent_close) return TRUE;
    for (auto& p : impl->plugins) p->window_closing(*impl->self, label);
    return FALSE;
}

// The order matters. The sink is closed and the timer and handlers removed first, because they
// hold the raw pointer w. Then view and window become null, so that find() passes over this window
// while the listeners hear that it is destroyed. The erase frees w, which must not be touched
// after it.
void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = w->impl;
    const std::string label = w->label;
    w->sink->close();
    if (w->stopped_page_timer) g_source_remove(std::exchange(w->stopped_page_timer, 0));
    if (w->view) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
        g_signal_handlers_disconnect_by_data(w->view, w);
    }
    w->view = nullptr;
    w->window = nullptr;
    WindowEvent e{WindowEventKind::Destroyed};
    if (impl->listeners.window_event) impl->listeners.window_event(label, e);
    std::erase_if(impl->windows, [&](const std::unique_ptr<Window>& p) { return p.get() == w; });
    // With no window left the application ends.
    if (impl->windows.empty() && !impl->exiting) impl->self->post([impl] { impl->self->exit(0); });
}

// Serves both the focus-in and the focus-out signal; the event itself says which. FALSE lets GTK's
// own focus handling run as well.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{event->in ? WindowEventKind::FocusGained : WindowEventKind::FocusLost};
    if (w->impl->listeners.window_event) w->impl->listeners.window_event(w->label, e);
    return FALSE;
}

void on_realize_fixed(GtkWidget* widget, gpointer) {
    // A window that may be neither maximized nor minimized offers only moving and closing.
    if (GdkWindow* g = gtk_widget_get_window(widget))
        gdk_window_set_functions(g, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

// GdkPixbuf does not copy the pixels it is given, so it gets a copy and the function that frees
// it. A row is width times 4 bytes, 128 for 32 pixels, without padding, so img.rgba must hold
// width * height * 4 bytes. The caller owns the result.
GdkPixbuf* pixbuf_of(const RgbaImage& img) {
    auto* copy = static_cast<guchar*>(g_memdup2(img.rgba.data(), img.rgba.size()));
    return gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width), static_cast<int>(img.height),
        static_cast<int>(img.width * 4), [](guchar* p, gpointer) { g_free(p); }, nullptr);
}

}  // namespace

// Skips a window that is in the middle of its destruction, so a result has both a window and a
// view. The pointer is borrowed and ends with the window.
Window* GtkShell::Impl::find(std::string_view label) const {
    for (const auto& w : windows)
        if (w->label == label && w->window) return w.get();
    return nullptr;
}

// The plug-in added first wins if two name the same area.
ShellPlugin* GtkShell::Impl::plugin(std::string_view area) const {
    for (const auto& p : plugins)
        if (p->area() == area) return p.get();
    return nullptr;
}

// Builds from the inside out: content manager, view, window, then the entry in the list and the
// load. The signal handlers get the raw Window pointer, which stays valid when the unique_ptr is
// moved into the list because the object itself does not move. The top-level window is not shown
// here, only the view inside it.
void GtkShell::Impl::create_window(const WindowDefinition& d) {
    auto w = std::make_unique<Window>();
    w->label = d.label;
    w->page = page_url(d.url);
    w->impl = this;
    w->sink = std::make_shared<ViewSink>(*self);

    // Each view has a content manager of its own, so a call's window is the view that received it.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Connected before the name is registered, so that no message can arrive unheard. The detail
    // after the colons must be the registered name.
    g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // The context and the content manager can be given to a view only at its construction, hence
    // g_object_new with properties.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", ucm, "settings", settings, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    w->sink->attach(w->view);
    if (d.backgroundColor) {
        // The definition's components run from 0 to 255 and GDK's from 0 to 1: 51 becomes 0.2.
        const GdkRGBA c{d.backgroundColor->red / 255.0, d.backgroundColor->green / 255.0,
                        d.backgroundColor->blue / 255.0, d.backgroundColor->alpha / 255.0};
        webkit_web_view_set_background_color(w->view, &c);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
    g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_user_message), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());

    auto* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w->window = win;
    gtk_window_set_title(win, d.title.c_str());
    gtk_window_set_role(win, d.label.c_str());
    gtk_window_set_default_size(win, static_cast<int>(d.width), static_cast<int>(d.height));
    GdkGeometry geo{};
    int hints = 0;
    // The hint bit is set only when a limit was given; otherwise the zeros in geo would count as
    // one. A limit for one side alone needs a neutral value for the other: a minimum width of 400
    // gives 400 by 0, and a missing maximum becomes G_MAXSHORT, 32767.
    if (d.minWidth || d.minHeight) {
        geo.min_width = static_cast<int>(d.minWidth.value_or(0));
        geo.min_height = static_cast<int>(d.minHeight.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (d.maxWidth || d.maxHeight) {
        geo.max_width = static_cast<int>(d.maxWidth.value_or(G_MAXSHORT));
        geo.max_height = static_cast<int>(d.maxHeight.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geo, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(win, d.resizable);
    // Centring wins over a position, and a position needs both x and y; with just one of them the
    // window manager places the window.
    if (d.center) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    } else if (d.x && d.y) {
        gtk_window_move(win, static_cast<int>(*d.x), static_cast<int>(*d.y));
    }
    gtk_window_set_keep_above(win, d.alwaysOnTop);
    gtk_window_set_decorated(win, d.decorations);
    gtk_window_set_skip_taskbar_hint(win, d.skipTaskbar);
    gtk_window_set_deletable(win, d.closable);
    if (icons) gtk_window_set_icon_list(win, icons);
    if (!d.maximizable && !d.minimizable)
        g_signal_connect(win, "realize", G_CALLBACK(on_realize_fixed), nullptr);
    // The container takes over the new view's floating reference, so w->view is only borrowed and
    // goes when the window does.
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), w.get());
    // The native window exists from the start (unmapped), so its role and title are there to see.
    gtk_widget_realize(GTK_WIDGET(win));

    // The window is in the list before the plug-ins hear of it, so they can already look it up by
    // its label. The raw pointer is kept because w is empty after the move.
    Window* raw = w.get();
    windows.push_back(std::move(w));
    for (auto& p : plugins) p->window_created(*self, d.label);
    // Every page starts loading as its window is made, in configuration order: the main page
    // loads while the splash shows, not after it.
    webkit_web_view_load_uri(raw->view, raw->page.c_str());
}

namespace {

// Escapes enough for the two places it is used in, element text and attributes in double quotes. A
// single quote passes unchanged, so the result does not belong in an attribute with single quotes.
void append_html_text(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
}

// What a window shows when its page is not loaded again by itself: no script, and a link that
// loads the page again when the user asks (a window without decorations has only its page to
// offer that).
std::string stopped_page_html(std::string_view product, std::string_view page) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
    append_html_text(html, product);
    html +=
        "</title></head><body style=\"font: 15px sans-serif; margin: 3em; color: #ddd; background: #1e1e1e\">"
        "<h1 style=\"font-size: 20px\">This window stopped working</h1><p>Its page ended ";
    // One more than the number of restarts, since the end that was not followed by a restart
    // counts too: with a limit of 3 the page says 4.
    html += std::to_string(kMaxPageRestarts + 1);
    html +=
        " times within a minute, so it is not loaded again by itself.</p><p><a style=\"color: #8ab4f8\" "
        "href=\"";
    append_html_text(html, page);
    html += "\">Load it again</a></p></body></html>";
    return html;
}

// Wording for the log only. A reason not listed here, including one that a newer WebKit may add,
// reads as a crash.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
        default:
            return "crashed";
    }
}

// The window's page: only a page of ours (the view never leaves them, but its address is the last
// word).
std::string window_page(const Window& w) {
    const char* uri = webkit_web_view_get_uri(w.view);
    // Prefers the address the view is at, so the user comes back to the page they were on. Without
    // one of ours there, the page from the window's definition is used.
    return uri && is_app_uri(uri) ? std::string(uri) : w.page;
}

// Runs once. The timer's number is cleared first because the source ends with this call:
// on_destroy must not remove it again, and page_ended() must be able to set a new one.
gboolean show_stopped_page_later(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->stopped_page_timer = 0;
    if (w->view && !w->impl->exiting) w->impl->show_stopped_page(*w);
    return G_SOURCE_REMOVE;
}

}  // namespace

// The mark is set before the load starts, so that an end of the web process before the commit
// already counts as the end of this page. The HTML is loaded under the address of the page it
// stands for, so window_page() still finds that address the next time.
void GtkShell::Impl::show_stopped_page(Window& w) {
    const std::string page = window_page(w);
    w.stopped_page_loading = true;
    webkit_web_view_load_alternate_html(w.view, stopped_page_html(context->product_name, page).c_str(),
                                        page.c_str(), nullptr);
}

// Works in two modes. An ordinary page is loaded again until restart_page() says no, and then the
// stopped page takes its place. When the stopped page itself ends, it is shown again at once or
// after a delay. The two keep separate records of their ends, and both belong to the window, so
// one window's failures do not use up another's restarts.
void GtkShell::Impl::page_ended(Window& w, WebKitWebProcessTerminationReason reason) {
    if (!w.view || exiting) return;
    if (w.stopped_page_loading || w.stopped_page_shown) {
        // The page that says so had its own process end: without it the window shows nothing and
        // its link is gone too, so it shows again (page_restarts.h says when).
        const auto delay = stopped_page_delay(w.stopped_page_ends, PageClock::now());
        // Zero means at once. Otherwise a single timer is set; one that is already waiting is kept
        // and no second is added.
        if (delay == PageClock::duration::zero()) {
            std::fprintf(stderr,
                         "the page of window \"%s\" that says it stopped ended (its web process %s): showing "
                         "it again\n",
                         w.label.c_str(), termination_text(reason));
            show_stopped_page(w);
        } else if (!w.stopped_page_timer) {
            // Rounded up so that the timer does not fire before the delay is over. 1500.2 ms
            // becomes a timer of 1501 ms, and the log then says 2 s.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
            std::fprintf(
                stderr,
                "the page of window \"%s\" that says it stopped ended (its web process %s) %zu times "
                "within a minute: showing it again in %lld s\n",
                w.label.c_str(), termination_text(reason), w.stopped_page_ends.size(),
                static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(ms).count()));
            w.stopped_page_timer = g_timeout_add(static_cast<guint>(ms.count()), show_stopped_page_later, &w);
        }
        std::fflush(stderr);
        return;
    }
    if (restart_page(w.page_ends, PageClock::now())) {
        std::fprintf(stderr, "the page of window \"%s\" ended (its web process %s): loading it again\n",
                     w.label.c_str(), termination_text(reason));
        webkit_web_view_load_uri(w.view, window_page(w).c_str());
    } else {
        std::fprintf(
            stderr,
            "the page of window \"%s\" ended (its web process %s) %zu times within a minute: it is not "
            "loaded again\n",
            w.label.c_str(), termination_text(reason), w.page_ends.size());
        show_stopped_page(w);
    }
    std::fflush(stderr);
}

// Parks the reply before checking anything, so that the refusals below can be sent through the
// same handle as a real answer. A call then passes three gates in order: the view's address, the
// parser and the permissions.
void GtkShell::Impl::handle_call(Window& w, std::string text, WebKitScriptMessageReply* reply,
                                 JSCContext* ctx) {
    const std::uint64_t id = w.sink->add(reply, ctx);
    ReplyHandle handle(w.sink, id);
    const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
    // The view's own address decides, not anything the message says about itself.
    if (!uri || !is_app_uri(uri)) {
        handle.err("calls are taken only from the application's own pages");
        return;
    }
    auto parsed = parse_ipc_call(text);
    if (auto* e = std::get_if<std::string>(&parsed)) {
        handle.err(std::move(*e));
        return;
    }
    IpcCall& call = std::get<IpcCall>(parsed);
    CallerContext caller{w.label, w.label, true, uri};
    // Checked before the calls are split by kind, with the full name, so plug-in commands go
    // through the same permissions as the application's own.
    CommandAccess access = check_command(context->permissions, call.cmd, caller);
    if (!access.allowed) {
        handle.err(std::move(access.error));
        return;
    }
    if (call.cmd.starts_with("plugin:")) {
        // The 7 is the length of the prefix. For plugin:opener|open_link the area is opener and
        // the command open_link; without a bar the whole rest is the area and the command is
        // empty. These views point into call.cmd, which therefore must not be moved from before
        // the last use.
        const std::string_view rest = std::string_view(call.cmd).substr(7);
        const std::size_t bar = rest.find('|');
        const std::string_view area = rest.substr(0, bar);
        PluginCall pc;
        pc.window = w.label;
        pc.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
        pc.args = std::move(call.args);
        pc.scopes = std::move(access.scopes);
        pc.reply = std::move(handle);
        // The built-in areas come first, so a plug-in is asked only for what core_call() does not
        // handle. Whoever returns false must leave pc.reply in place, as the error below goes out
        // through it.
        bool handled = core_call(pc, area);
        if (!handled) {
            if (ShellPlugin* p = plugin(area)) handled = p->call(*self, pc);
        }
        if (!handled) pc.reply.err("Command " + call.cmd + " is not available on this platform");
        return;
    }
    Invocation inv;
    inv.window = w.label;
    inv.command = call.cmd;
    inv.args = std::move(call.args);
    inv.app = app;
    inv.reply = std::move(handle);
    // The handle went into inv and may be gone by now, so the refusal uses the call's number
    // directly. If the handler answered and still returned false, the number is no longer parked
    // and the rejection has no effect.
    if (!invoke || !invoke(std::move(inv))) w.sink->reject(id, command_not_found_text(call.cmd));
}

// Needs a window whose view still exists. An event for a view that is not on one of our pages is
// dropped. The payload must be valid JSON: nobody is told if the page fails to parse it, since no
// callback is given.
void GtkShell::Impl::send_event(Window& w, std::string_view event, const std::string& payload_json) {
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri || !is_app_uri(uri)) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(std::string(event).c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // The payload goes in as an argument, never as script text.
    webkit_web_view_call_async_javascript_function(
        w.view, "if (window.__LARCHBOW__) window.__LARCHBOW__.dispatch(name, JSON.parse(payload));", -1,
        g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- GtkShell --------------------------------------------------------------------------------

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
    // Callbacks get only an Impl or a Window as their data; this is their way back to the shell
    // for post(), exit() and the plug-ins.
    impl_->self = this;
}
GtkShell::~GtkShell() = default;

// Plug-ins are initialised once, in build(), so they have to be added before it. The order of
// adding is also the order in which they are notified.
void GtkShell::add_plugin(std::unique_ptr<ShellPlugin> plugin) {
    impl_->plugins.push_back(std::move(plugin));
}
// run() calls this after the windows have been created. A returned text is a failure and ends the
// program.
void GtkShell::set_setup(std::function<std::optional<std::string>()> setup) {
    impl_->setup = std::move(setup);
}
// The handler returns false for a command it does not know; the page then gets the
// command-not-found text.
void GtkShell::set_invoke_handler(std::function<bool(Invocation&&)> handler) {
    impl_->invoke = std::move(handler);
}
void GtkShell::set_app(App* app) {
    impl_->app = app;
}
void GtkShell::set_listeners(ShellListeners listeners) {
    impl_->listeners = std::move(listeners);
}
// Valid only once build() has stored the context.
const AppContext& GtkShell::context() const {
    return *impl_->context;
}

// Returns the reason for a failure, or nothing on success. The context is stored early because the
// later steps read it, and the plug-ins come last so that they find a shell with its web context
// ready.
std::optional<std::string> GtkShell::build(AppContext context) {
    // Set before GTK starts, since GDK takes the windows' default class from the program name at
    // that time.
    g_set_prgname(std::string(kInternalName).c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
    impl_->context = std::move(context);

    // The window icon at every size the program carries, the default size first.
    if (impl_->context->default_window_icon)
        impl_->icons = g_list_append(impl_->icons, pixbuf_of(*impl_->context->default_window_icon));
    for (const auto& image : app_icon_images()) {
        // The default icon added above stands for this size, which would otherwise be in the list
        // twice.
        if (image.size == kWindowIconSize) continue;
        if (auto img = load_icon_image(app_icon_images(), image.size))
            impl_->icons = g_list_append(impl_->icons, pixbuf_of(*img));
    }

    // The pages' storage lives in the local data folder; without one it lasts for this run only.
    WebKitWebsiteDataManager* data = nullptr;
    // ensure_private_folder() returns something only when it fails, so the negation means that the
    // folder is ready. If either step fails, the start goes on with storage in memory.
    if (auto folders = user_folders(impl_->context->identifier);
        folders && !ensure_private_folder(folders->app_local_data)) {
        const auto base = folders->app_local_data / "webview";
        data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                               "base-cache-directory", (base / "cache").c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    impl_->web_context = webkit_web_context_new_with_website_data_manager(data);
    // The web context holds its own reference by now.
    g_object_unref(data);
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(impl_->web_context, scheme.c_str(), serve_app_request, impl_.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
    // Secure keeps the pages from being treated as insecure content; CORS-enabled lets
    // cross-origin requests to the scheme be decided by the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Large answers reach the pages through our module in the web process, where it is installed.
    std::error_code ec;
    // The module is looked for relative to the running program. Without it no document is
    // announced, the sinks stay at document 0 and large answers travel in the reply as well. The
    // folder has to be set before the first web process starts.
    if (const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) {
        if (const auto folder = page_bridge_folder(exe))
            webkit_web_context_set_web_extensions_directory(impl_->web_context, folder->c_str());
    }

    // The first plug-in that fails ends the start, and those after it are not initialised.
    for (auto& p : impl_->plugins)
        if (auto e = p->init(*this)) return e;
    return std::nullopt;
}

// The windows are created from inside the running loop, all of them before the setup, so the setup
// can already find them by label.
void GtkShell::run() {
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            for (const auto& def : impl->context->windows)
                if (def.create) impl->create_window(def);
            if (impl->setup) {
                if (auto e = impl->setup()) {
                    std::fprintf(stderr, "%s\n", setup_failure_text(*e).c_str());
                    // exit() does not return, so nothing after it runs.
                    impl->self->exit(101);
                }
            }
            return G_SOURCE_REMOVE;
        },
        impl_.get());
    gtk_main();
    // This is the member function, so the plug-ins' before_exit also runs when the loop was ended
    // in some other way.
    exit(0);
}

// May be called from other threads, and on the main thread it queues just the same: the task never
// runs inside the call. Only the post that finds no drain under way schedules one, so three posts
// in a row make one source, which runs the three tasks in order.
void GtkShell::post(UniqueFunction<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(impl_->queue_mutex);
        impl_->queue.push_back(std::move(task));
        schedule = !impl_->drain_scheduled;
        impl_->drain_scheduled = true;
    }
    // The default priority puts the tasks ahead of ordinary idle work, which would wait until the
    // loop has nothing else to do. The lock is already released here.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, impl_.get(), nullptr);
}

// The name is copied because the caller's view may not last until the task runs. The receivers are
// the windows that exist at that later time, not those at the call.
void GtkShell::emit(std::string_view event, std::string payload_json) {
    post([this, e = std::string(event), p = std::move(payload_json)] {
        for (auto& w : impl_->windows)
            if (w->view) impl_->send_event(*w, e, p);
    });
}

// The label is looked up when the task runs; if no such window exists by then, the event is
// dropped without an error.
void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    post([this, l = std::string(label), e = std::string(event), p = std::move(payload_json)] {
        if (Window* w = impl_->find(l)) impl_->send_event(*w, e, p);
    });
}

// Calls GTK directly and not through post(), so it belongs on the main thread. The only error
// reported is an unknown label.
std::optional<std::string> GtkShell::window_op(std::string_view label, WindowOp op) {
    Window* w = impl_->find(label);
    if (!w) return "window not found: " + std::string(label);
    GtkWindow* win = w->window;
    switch (op) {
        case WindowOp::Show:
            w->shown_once = true;
            gtk_widget_show(GTK_WIDGET(win));
            break;
        case WindowOp::Hide:
            // The plug-ins are told while the window is still on the screen, and only if it is:
            // hiding it a second time notifies nobody.
            if (gtk_widget_get_visible(GTK_WIDGET(win)))
                for (auto& p : impl_->plugins) p->window_hiding(*this, label);
            gtk_widget_hide(GTK_WIDGET(win));
            break;
        case WindowOp::Unminimize:
            gtk_window_deiconify(win);
            break;
        case WindowOp::Focus:
            // Presenting a hidden window would also show it, so focus is ignored for one that is
            // not visible.
            if (gtk_widget_get_visible(GTK_WIDGET(win))) gtk_window_present(win);
            break;
        case WindowOp::Close:
            // Takes the same way as the user's close button, through on_delete, so a listener can
            // still prevent it.
            gtk_window_close(win);
            break;
        case WindowOp::AlwaysOnTopOn:
            gtk_window_set_keep_above(win, TRUE);
            break;
        case WindowOp::AlwaysOnTopOff:
            gtk_window_set_keep_above(win, FALSE);
            break;
        case WindowOp::DecorationsOff:
            gtk_window_set_decorated(win, FALSE);
            break;
        // The desktop's compositor draws shadows of undecorated windows; there is nothing to turn on.
        case WindowOp::ShadowOn:
            break;
    }
    return std::nullopt;
}

std::vector<WindowState> GtkShell::windows() const {
    std::vector<WindowState> out;
    for (const auto& w : impl_->windows) {
        if (!w->window) continue;
        WindowState s;
        s.label = w->label;
        s.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
        s.decorations = gtk_window_get_decorated(w->window);
        s.shadow = true;
        s.focused = gtk_window_is_active(w->window);
        // These two states are known only to the GDK window; without one they keep the defaults of
        // WindowState.
        if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w->window))) {
            const GdkWindowState st = gdk_window_get_state(g);
            s.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
            s.always_on_top = (st & GDK_WINDOW_STATE_ABOVE) != 0;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Hands out the GtkWindow itself, borrowed: it is valid until the window is destroyed, and no
// reference is added.
void* GtkShell::native_window(std::string_view label) const {
    Window* w = impl_->find(label);
    return w ? w->window : nullptr;
}

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& w : impl_->windows)
        if (w->window) out.push_back(w->label);
    return out;
}

// The new icon is made before the old one is removed, so a failure leaves the existing icon in
// place. There is at most one at a time, whatever its id.
std::optional<std::string> GtkShell::create_tray(TraySpec spec) {
    std::optional<std::string> error;
    auto tray = make_tray(*impl_, std::move(spec), error);
    if (!tray) return error ? error : std::optional<std::string>("the tray icon could not be created");
    destroy_tray(impl_->tray);
    impl_->tray = std::move(tray);
    return std::nullopt;
}

void GtkShell::remove_tray(std::string_view id) {
    if (impl_->tray && tray_matches(*impl_->tray, id)) destroy_tray(impl_->tray);
}

// Having made the icon is not enough: it must also have the given id and be connected at this
// moment.
bool GtkShell::tray_shown(std::string_view id) const {
    return impl_->tray && tray_matches(*impl_->tray, id) && tray_connected(*impl_->tray);
}

// Does not return. The flag is set before the plug-ins are called, so a plug-in that calls exit()
// again skips the loop and ends the process directly instead of recursing; it also stops
// page_ended() from loading anything more.
void GtkShell::exit(int code) {
    if (!impl_->exiting) {
        impl_->exiting = true;
        // Files of the plug-ins (window state, stores) are written before the process goes.
        for (auto& p : impl_->plugins) p->before_exit(*this);
    }
    // _exit does not flush the C streams, so all of them are written out here first.
    std::fflush(nullptr);
    // Worker, timer and reader threads may still run: no static destructor may run under them.
    ::_exit(code);
}

}  // namespace lb::gtk
