// Window state: size, position, maximized and fullscreen of every window but the splash window,
// saved to ".window-state.json" in the data folder and restored before a window is first shown.
// Visibility and decorations are never saved.
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <vector>

#include "config/app_context.h"
#include "config/user_folders.h"
#include "src/base/files.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/plugins.h"
#include "src/platform/window_state_file.h"

namespace lb::gtk {

namespace {

constexpr std::string_view kFileName = ".window-state.json";
constexpr std::string_view kExcluded = "splashscreen";

using Saved = SavedWindow;

class WindowStatePlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "window-state"; }

    std::optional<std::string> init(GtkShell& shell) override {
        // With no user folders file_ stays empty and the plugin still starts: load() then reads
        // nothing, and save() reports "no data folder".
        if (auto f = user_folders(shell.context().identifier)) file_ = f->app_data / std::string(kFileName);
        load();
        return std::nullopt;
    }

    // Serves both a new window and the "restore_state" command. A label with no saved entry is
    // left as it is, so a first run keeps the size and place the window was made with.
    void window_created(GtkShell& shell, std::string_view label) override {
        if (label == kExcluded) return;
        auto it = saved_.find(std::string(label));
        if (it == saved_.end()) return;
        auto* win = static_cast<GtkWindow*>(shell.native_window(label));
        if (!win) return;
        const Saved& s = it->second;
        // The areas are read afresh at each restore, because the monitors may have changed since
        // the state was saved.
        const auto areas = work_areas();
        const WindowPlacement p = restore_placement(s, areas);
        // The ordinary size and place go in before maximize and fullscreen, so that the window has
        // them to return to when it leaves those states.
        if (p.width > 0 && p.height > 0) gtk_window_resize(win, p.width, p.height);
        if (p.move) gtk_window_move(win, p.x, p.y);
        if (s.maximized) gtk_window_maximize(win);
        if (s.fullscreen) gtk_window_fullscreen(win);
    }

    // The last moment its place on the screen can be read.
    void window_hiding(GtkShell& shell, std::string_view label) override { capture(shell, label); }

    // If the window is already hidden, capture() changes nothing and the entry taken in
    // window_hiding() is what gets written.
    void window_closing(GtkShell& shell, std::string_view label) override {
        capture(shell, label);
        save();
    }

    void before_exit(GtkShell& shell) override {
        for (const auto& l : shell.window_labels()) capture(shell, l);
        save();
    }

    bool call(GtkShell& shell, PluginCall& call) override {
        if (call.command == "filename") {
            call.reply.ok(json_string(kFileName));
        } else if (call.command == "save_window_state") {
            for (const auto& l : shell.window_labels()) capture(shell, l);
            if (auto e = save())
                call.reply.err(std::move(*e));
            else
                call.reply.ok_null();
        } else if (call.command == "restore_state") {
            const PluginArgs args(call.args);
            auto label = text_arg(call, args, "label");
            if (!label) return true;
            // The reply is null even when nothing was saved for the label or no such window
            // exists.
            window_created(shell, *label);
            call.reply.ok_null();
        } else {
            return false;
        }
        return true;
    }

  private:
    // The monitors' work areas, the primary monitor's first.
    static std::vector<ScreenArea> work_areas() {
        std::vector<ScreenArea> out;
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return out;
        // This can be null, as on Wayland; no monitor matches then, and the areas keep GDK's own
        // order.
        GdkMonitor* primary = gdk_display_get_primary_monitor(d);
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            GdkRectangle r;
            gdk_monitor_get_workarea(m, &r);
            // With monitors A, B, C and B the primary, the list grows as A, then B A, then B A C.
            out.insert(m == primary ? out.begin() : out.end(), ScreenArea{r.x, r.y, r.width, r.height});
        }
        return out;
    }

    // Updates only the entry in memory; the file changes when save() runs.
    void capture(GtkShell& shell, std::string_view label) {
        if (label == kExcluded) return;
        auto* win = static_cast<GtkWindow*>(shell.native_window(label));
        // A hidden window keeps what it had while shown (and one never shown, nothing).
        if (!win || !gtk_widget_get_realized(GTK_WIDGET(win)) || !gtk_widget_get_visible(GTK_WIDGET(win)))
            return;
        WindowNow now;
        now.visible = true;
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win));
        // The two flags are tested apart, since a window can be maximized and fullscreen at once.
        // Without a GdkWindow both read as false.
        const GdkWindowState st = g ? gdk_window_get_state(g) : GdkWindowState(0);
        now.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        now.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        gtk_window_get_size(win, &now.width, &now.height);
        gtk_window_get_position(win, &now.x, &now.y);
        // A label seen for the first time starts from a default entry. The earlier entry is passed
        // along with the new reading, and the result takes its place.
        Saved& s = saved_[std::string(label)];
        s = window_seen(s, now);
    }

    void load() {
        if (file_.empty()) return;
        // A file that cannot be read (a folder, a FIFO, a link, one too large) is as good as none.
        auto text = read_own_file(file_, kMaxWindowStateBytes);
        if (!text || !*text) return;
        // The splash window is filtered here too, so an entry for it in the file never enters the
        // map and is not written back.
        for (auto& [label, saved] : parse_window_state(**text))
            if (label != kExcluded) saved_[label] = saved;
    }

    // Gives the error's text, or nothing on success. Only "save_window_state" passes the error on;
    // closing and exit ignore it.
    std::optional<std::string> save() {
        if (file_.empty()) return std::string("no data folder");
        if (auto e = ensure_private_folder(file_.parent_path())) return e;
        auto w = write_file_atomic(file_, window_state_json(saved_), 0600, FileModeRule::Exactly);
        if (!w) return std::move(w).error().text;
        return std::nullopt;
    }

    std::filesystem::path file_;
    // By window label. Entries loaded for windows that are not opened in this run stay here, so
    // each save writes them back instead of losing them.
    std::map<std::string, Saved> saved_;
};

}  // namespace

std::unique_ptr<ShellPlugin> make_window_state_plugin() {
    return std::make_unique<WindowStatePlugin>();
}

}  // namespace lb::gtk
