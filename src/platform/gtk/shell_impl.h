#pragma once
// The GTK shell's inside, shared by its own sources only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The indicator library's own type, declared where that library declares it, so that a file that
// includes both names one type.
typedef struct _AppIndicator AppIndicator;

#include "config/app_context.h"
#include "src/platform/gtk/answer_bytes.h"
#include "src/platform/gtk/gtk_shell.h"
#include "src/platform/gtk/page_restarts.h"

namespace lb::gtk {

// Answers of one web view's calls. Answers come from any thread and reach the page on the main loop;
// a view that is gone drops them. A large answer goes to the page as bytes (answer_bytes.h) when the
// pages' bridge module runs in the view's web process and announced the document that called.
class ViewSink final : public ReplySink, public std::enable_shared_from_this<ViewSink> {
  public:
    explicit ViewSink(GtkShell& shell) : shell_(shell) {}
    ~ViewSink() override;

    // The view whose calls this sink answers (main thread).
    void attach(WebKitWebView* view) { view_ = view; }
    // Keeps the page's reply object for an answer to come; the id the answer will carry (main thread).
    std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context);
    void resolve(std::uint64_t call_id, std::string json) override;
    void reject(std::uint64_t call_id, std::string text) override;
    // The bridge module announced the view's new document (main thread).
    void set_document(std::uint64_t document);
    // The view's web process ended, with every document that made a call pending (main thread):
    // those calls are let go, and their answers dropped when they come.
    void page_lost();
    // No module took the large answer delivered under `token` for the page that called (main
    // thread): the call rejects, unless the view shows another document by now.
    void undelivered(const std::string& token, std::uint64_t document);
    // The view is gone: pending answers are dropped (main thread).
    void close();

  private:
    struct Pending {
        WebKitScriptMessageReply* reply = nullptr;
        JSCContext* context = nullptr;
        std::uint64_t document = 0;  // the document that called, as the bridge module named it
    };
    void deliver(std::uint64_t id, bool ok, std::string text);
    void deliver_bytes(std::uint64_t id, AnswerFile file);
    bool take(std::uint64_t id, Pending& p);
    static void release(Pending& p);
    // Every pending call, let go of; no document any more.
    std::unordered_map<std::uint64_t, Pending> take_all();

    GtkShell& shell_;
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    bool closed_ = false;
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::uint64_t document_ = 0;
    // Main thread only.
    WebKitWebView* view_ = nullptr;
};

struct Window {
    std::string label;
    std::string page;  // the address of the page its definition names
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<ViewSink> sink;
    bool shown_once = false;
    GtkShell::Impl* impl = nullptr;
    // When the page's web process ended lately (page_restarts.h); whether the view is loading or
    // showing the page that says it is not loaded again; when that page's own process ended lately,
    // and the wait before it shows again, while there is one.
    std::deque<PageClock::time_point> page_ends;
    bool stopped_page_loading = false;
    bool stopped_page_shown = false;
    std::deque<PageClock::time_point> stopped_page_ends;
    guint stopped_page_timer = 0;
};

// The tray icon (tray.cpp).
struct Tray {
    std::string id;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    bool connected = false;
    TraySpec spec;
    GtkShell::Impl* impl = nullptr;
};

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    App* app = nullptr;
    std::optional<AppContext> context;
    std::vector<std::unique_ptr<ShellPlugin>> plugins;
    std::function<std::optional<std::string>()> setup;
    std::function<bool(Invocation&&)> invoke;
    ShellListeners listeners;

    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<Window>> windows;
    GList* icons = nullptr;  // GdkPixbuf list for every window

    // Main-thread queue, drained in order by one idle source.
    std::mutex queue_mutex;
    std::deque<UniqueFunction<void()>> queue;
    bool drain_scheduled = false;

    std::unique_ptr<Tray> tray;
    bool exiting = false;

    Window* find(std::string_view label) const;
    ShellPlugin* plugin(std::string_view area) const;
    void create_window(const WindowDefinition& def);
    void handle_call(Window& w, std::string text, WebKitScriptMessageReply* reply, JSCContext* ctx);
    void send_event(Window& w, std::string_view event, const std::string& payload_json);
    // The web process of the window's page ended: the page is loaded again, within a bound.
    void page_ended(Window& w, WebKitWebProcessTerminationReason reason);
    // The view shows the page that says the window's page is not loaded again by itself.
    void show_stopped_page(Window& w);
    // The shell's own areas ("window", "event", "app", ...). False when the area is not ours.
    bool core_call(PluginCall& call, std::string_view area);
};

// Tray (tray.cpp).
std::unique_ptr<Tray> make_tray(GtkShell::Impl& impl, TraySpec spec, std::optional<std::string>& error);
void destroy_tray(std::unique_ptr<Tray>& tray);
bool tray_matches(const Tray& tray, std::string_view id);
bool tray_connected(const Tray& tray);

// Whether a page address is one of ours.
bool is_app_uri(std::string_view uri);

}  // namespace lb::gtk
