// The tray icon as a StatusNotifier item (ayatana-appindicator). Tray hosts of this kind open the
// menu on a left click and report no clicks of their own, so the menu's "show" item is the way back
// to a hidden window.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "config/user_folders.h"
#include "src/platform/gtk/shell_impl.h"

namespace lb::gtk {

namespace {

struct ItemData {
    Tray* tray;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    Tray* tray = d->tray;
    const std::string id = d->id;
    // The handlers may remove this very tray (and its menu): they run after this signal.
    tray->impl->self->post([impl = tray->impl, id] {
        if (!impl->tray) return;
        auto on_menu = impl->tray->spec.on_menu;
        auto app_menu = impl->listeners.menu_event;
        if (on_menu) on_menu(id);
        if (app_menu) app_menu(id);
    });
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<Tray*>(data)->connected = connected;
}

// The icon image as a file in a private folder of ours, written once per run.
std::optional<std::filesystem::path> icon_folder(GtkShell::Impl& impl) {
    static std::optional<std::filesystem::path> folder;
    static bool tried = false;
    if (tried) return folder;
    tried = true;
    const auto& icon = impl.context->default_window_icon;
    if (!icon) return std::nullopt;
    auto folders = user_folders(impl.context->identifier);
    if (!folders) return std::nullopt;
    const auto dir = folders->app_local_data / "tray";
    if (ensure_private_folder(folders->app_local_data) || ensure_private_folder(dir)) return std::nullopt;
    auto* copy = static_cast<guchar*>(g_memdup2(icon->rgba.data(), icon->rgba.size()));
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width), static_cast<int>(icon->height),
        static_cast<int>(icon->width * 4), [](guchar* p, gpointer) { g_free(p); }, nullptr);
    const auto file = dir / "larchbow-tray.png";
    const bool saved = gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    if (saved) folder = dir;
    return folder;
}

// The indicator library asks for the session bus and for the tray host's name at the same time, and
// counts on its bus to come first: when the host's answer wins (seen on a loaded machine while the
// connection was still being made), the icon is never registered, and closing to the tray has no
// tray to go to. With the process's connection made and held before the indicator, its ask needs no
// new connection and is answered long before the host's, which needs a round trip to the bus.
void hold_session_bus() {
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    (void)bus;
}

}  // namespace

std::unique_ptr<Tray> make_tray(GtkShell::Impl& impl, TraySpec spec, std::optional<std::string>& error) {
    auto tray = std::make_unique<Tray>();
    tray->id = spec.id;
    tray->impl = &impl;
    tray->menu = gtk_menu_new();
    for (const auto& item : spec.items) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
        if (!mi) {
            error = "cannot create the menu item " + item.id;
            gtk_widget_destroy(tray->menu);
            return nullptr;
        }
        auto* data = new ItemData{tray.get(), item.id};
        g_signal_connect_data(
            mi, "activate", G_CALLBACK(on_item_activate), data,
            [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), mi);
        gtk_widget_show(mi);
    }
    g_object_ref_sink(tray->menu);

    const auto folder = icon_folder(impl);
    hold_session_bus();
    tray->indicator = app_indicator_new(spec.id.c_str(), folder ? "larchbow-tray" : "",
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator) {
        error = std::string("cannot create the tray icon");
        g_object_unref(tray->menu);
        return nullptr;
    }
    if (folder) app_indicator_set_icon_theme_path(tray->indicator, folder->c_str());
    app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
    g_signal_connect(tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(on_connection_changed), tray.get());
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray->spec = std::move(spec);
    return tray;
}

void destroy_tray(std::unique_ptr<Tray>& tray) {
    if (!tray) return;
    g_signal_handlers_disconnect_by_data(tray->indicator, tray.get());
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray->indicator);
    gtk_widget_destroy(tray->menu);
    g_object_unref(tray->menu);
    tray.reset();
}

bool tray_matches(const Tray& tray, std::string_view id) {
    return tray.id == id;
}
bool tray_connected(const Tray& tray) {
    return tray.connected;
}

}  // namespace lb::gtk
