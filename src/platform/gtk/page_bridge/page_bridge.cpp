// The pages' bridge module, loaded by WebKit into each web process of our web views (the shell
// names its folder). It makes a large answer's text in the page from the bytes that the shell
// sends, so that the shell's main thread only hands a memory file over (protocol.h says what goes
// between them).
//
// It announces every new document of a page's main frame, so that the shell sends bytes only to a
// page where this module runs, and can tell the document that made a call. An answer reaches only
// that document, and only while it shows our own origin; otherwise it is dropped. The page's bridge
// takes an answer only while a call of its own waits on the answer's token (a call learns its
// token from its reply, which may come after the module is ready): the module asks first, and asks
// again for a while when no call waits on it yet, then drops the delivery, so that nothing of an
// answer that no call waits on stays in the page. The text goes to the page in slices, one each
// time the web process's main loop has nothing else to do, so that the answers of other calls and
// the page's own work come in between. A delivery that fails (an unreadable file, a wrong size)
// tells the page an error instead. The file stays open until the last slice is handed over or the
// delivery is dropped.
//
// Built without the sanitizers of checked builds (the web process carries no sanitizer runtime) and
// linked with WebKit's web-extension library only.
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "src/platform/gtk/page_bridge/protocol.h"

namespace {

using namespace lb::page_bridge;

// Slices of the text: each is made into a string on the web process's main thread, which nothing
// else of the page's can use meanwhile, so a call answered during a delivery waits for at most one
// (bench/run's case "window-bridge" measures the choice: from 256 KiB down to 32 KiB such a call's
// wait shrank by half, the delivery's speed stayed).
constexpr std::size_t kSliceBytes = std::size_t{32} << 10;

// How long the module asks whether a call waits on an answer's token: the shell replies to the
// call before it sends the answer, so the page mostly knows the token at the first ask. Counted in
// asks, which happen only when the page's main loop is free, so that a page busy with work of its
// own does not lose its answer to the clock.
constexpr guint kAskAgainMs = 10;
constexpr unsigned kMaxAsks = 200;

WebKitWebExtension* g_extension = nullptr;

constexpr const char* kDocumentKey = "larchbow-document";

guint64 document_of(WebKitWebPage* page) {
    const auto* id = static_cast<const guint64*>(g_object_get_data(G_OBJECT(page), kDocumentKey));
    return id ? *id : 0;
}

bool shows_our_origin(WebKitWebPage* page) {
    const char* uri = webkit_web_page_get_uri(page);
    if (!uri) return false;
    const std::string_view u(uri), origin(kPageOrigin);
    return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                     u[origin.size()] == '?' || u[origin.size()] == '#');
}

// The page that made a call, while it still shows the document that made it and our origin.
WebKitWebPage* calling_page(guint64 page_id, guint64 document) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
    if (!page || document == 0 || document_of(page) != document || !shows_our_origin(page)) return nullptr;
    return page;
}

// Calls the page bridge's deliver(token, status, value) with the value that `make` makes in the
// page's context: whether the page took it (a call waits on the token). False when the page has no
// bridge to call.
template <class Make>
bool call_deliver(WebKitWebPage* page, const std::string& token, const char* status, Make make) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) return false;
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!context) return false;
    bool taken = false;
    JSCValue* bridge = jsc_context_get_value(context, "__LARCHBOW__");
    JSCValue* deliver =
        jsc_value_is_object(bridge) ? jsc_value_object_get_property(bridge, "deliver") : nullptr;
    if (deliver && jsc_value_is_function(deliver)) {
        JSCValue* value = make(context);
        JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, token.c_str(), G_TYPE_STRING,
                                                   status, JSC_TYPE_VALUE, value, G_TYPE_NONE);
        taken = jsc_context_get_exception(context) == nullptr && result && jsc_value_is_boolean(result) &&
                jsc_value_to_boolean(result);
        jsc_context_clear_exception(context);
        if (result) g_object_unref(result);
        g_object_unref(value);
    }
    if (deliver) g_object_unref(deliver);
    g_object_unref(bridge);
    g_object_unref(context);
    return taken;
}

void deliver_error(WebKitWebPage* page, const std::string& token, const char* text) {
    call_deliver(page, token, kSliceError, [text](JSCContext* c) { return jsc_value_new_string(c, text); });
}

void finish(WebKitUserMessage* message, const char* outcome) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kAnswerMessage, g_variant_new_string(outcome)));
    g_object_unref(message);
}

// One answer on its way to its page.
struct Delivery {
    guint64 page_id = 0;
    guint64 document = 0;
    std::string token;
    WebKitUserMessage* message = nullptr;  // replied to when the delivery ends
    int fd = -1;                           // the sealed file
    std::size_t size = 0;
    std::size_t at = 0;           // bytes handed over so far
    unsigned asks = 0;            // times the page was asked whether a call waits on the token
    const char* error = nullptr;  // the error the page is told instead of the answer
    // One slice and the byte after it, read with pread rather than mapped: the kernel copies from
    // pages the shell already filled, where a mapping would take a page fault for every 4 KiB of
    // the answer, and this buffer's own pages are touched once for the whole answer.
    std::string slice;

    ~Delivery() {
        if (fd >= 0) close(fd);
    }
};

// Reads `length` bytes at `offset` into `out`; false on an error or a file shorter than that.
bool read_at(int fd, std::size_t offset, std::size_t length, char* out) {
    while (length > 0) {
        const ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::size_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Ends a delivery with `outcome`.
gboolean end_delivery(Delivery* d, const char* outcome) {
    finish(d->message, outcome);
    delete d;
    return G_SOURCE_REMOVE;
}

// Hands the next slice over; the last one, a page that has gone or one that no longer waits on the
// token ends the delivery.
gboolean next_slice(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    WebKitWebPage* page = calling_page(d->page_id, d->document);
    if (!page) return end_delivery(d, kDropped);
    std::size_t end_at = std::min(d->size, d->at + kSliceBytes);
    // With the byte after the slice, so that a slice never ends inside a character (the shell sends
    // ASCII; any UTF-8 would do).
    const std::size_t wanted = std::min(d->size, end_at + 1) - d->at;
    if (!read_at(d->fd, d->at, wanted, d->slice.data())) {
        deliver_error(page, d->token, "the answer could not be read");
        return end_delivery(d, kFailed);
    }
    while (end_at < d->size && end_at > d->at + 1 &&
           (static_cast<unsigned char>(d->slice[end_at - d->at]) & 0xc0) == 0x80)
        --end_at;
    const bool last = end_at == d->size;
    const char* slice = d->slice.data();
    const std::size_t length = end_at - d->at;
    const bool taken =
        call_deliver(page, d->token, last ? kSliceLast : kSliceMore, [slice, length](JSCContext* c) {
            GBytes* b = g_bytes_new_static(slice, length);
            JSCValue* v = jsc_value_new_string_from_bytes(c, b);
            g_bytes_unref(b);
            return v;
        });
    d->at = end_at;
    if (!taken || last) return end_delivery(d, taken ? kDelivered : kDropped);
    return G_SOURCE_CONTINUE;
}

// Asks the page whether a call waits on the delivery's token (with an empty slice, which changes
// nothing of an answer), and starts handing the answer over once one does.
gboolean ask_page(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    WebKitWebPage* page = calling_page(d->page_id, d->document);
    if (!page) return end_delivery(d, kDropped);
    const bool waits =
        call_deliver(page, d->token, kSliceMore, [](JSCContext* c) { return jsc_value_new_string(c, ""); });
    if (!waits) {
        if (++d->asks >= kMaxAsks) return end_delivery(d, kDropped);
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kAskAgainMs, ask_page, d, nullptr);
        return G_SOURCE_REMOVE;
    }
    if (d->error) {
        deliver_error(page, d->token, d->error);
        return end_delivery(d, kFailed);
    }
    // Each slice after whatever else the main loop has to do.
    if (next_slice(d) == G_SOURCE_CONTINUE) g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, next_slice, d, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kAnswerMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    auto* d = new Delivery;
    d->page_id = webkit_web_page_get_id(page);
    d->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
    int fd = -1;
    guint64 size = 0;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(stt)"))) {
        const char* token = nullptr;
        g_variant_get(params, "(&stt)", &token, &size, &d->document);
        d->token = token;
        if (fds && g_unix_fd_list_get_length(fds) == 1) fd = g_unix_fd_list_get(fds, 0, nullptr);
    }
    if (!calling_page(d->page_id, d->document)) {
        if (fd >= 0) close(fd);
        end_delivery(d, kDropped);
        return TRUE;
    }
    // The file must hold exactly the answer: anything else is not read.
    struct stat st {};
    if (fd < 0 || size == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<guint64>(st.st_size) != size) {
        if (fd >= 0) close(fd);
        d->error = "the answer could not be read";
    } else {
        d->fd = fd;
        d->size = size;
        d->slice.resize(std::min<std::size_t>(size, kSliceBytes + 1));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, ask_page, d, nullptr);
    return TRUE;
}

// A new document in a page's main frame: a new id, announced before the document's scripts run.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    guint64 id = 0;
    while (id == 0) id = (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
    g_object_set_data_full(G_OBJECT(page), kDocumentKey, g_memdup2(&id, sizeof id), g_free);
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(kReadyMessage, g_variant_new("(t)", id)), nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
