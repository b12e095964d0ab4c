#pragma once
// The window shell on GTK 3 and WebKitGTK: one window with one web view for each window definition,
// the pages served from the built-in assets through our own URI scheme, the IPC bridge that turns
// each page call into an Invocation, global events, the shell's own commands and its plug-ins'
// ("plugin:{area}|{command}") admitted by the permission table, and the tray icon.
//
// Nothing here includes GTK: only the shell's own sources do.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "src/platform/invocation.h"
#include "src/platform/shell.h"

namespace lb {

struct AppContext;

namespace gtk {

class GtkShell;

// One admitted call of a plug-in's command.
struct PluginCall {
    std::string window;   // the calling window's label, as the shell knows it
    std::string command;  // the part after "|"
    std::string args;     // the argument object as JSON text
    std::vector<const PermissionScope*> scopes;
    ReplyHandle reply;
};

class ShellPlugin {
  public:
    virtual ~ShellPlugin() = default;
    // The area of its commands: "opener" answers "plugin:opener|...".
    virtual std::string_view area() const = 0;
    // Once, when the application is built; an error text stops the start.
    virtual std::optional<std::string> init(GtkShell&) { return std::nullopt; }
    // Answers the call and returns true, or returns false for a command it does not have.
    virtual bool call(GtkShell&, PluginCall&) = 0;
    // A window was created (hidden) from its definition.
    virtual void window_created(GtkShell&, std::string_view /*label*/) {}
    // A window is about to be hidden (it is still shown).
    virtual void window_hiding(GtkShell&, std::string_view /*label*/) {}
    // A window is about to be destroyed.
    virtual void window_closing(GtkShell&, std::string_view /*label*/) {}
    // The application is about to end: files are written now.
    virtual void before_exit(GtkShell&) {}
};

class GtkShell final : public WindowShell {
  public:
    GtkShell();
    ~GtkShell() override;

    // Assembly, before `build`.
    void add_plugin(std::unique_ptr<ShellPlugin> plugin);
    void set_setup(std::function<std::optional<std::string>()> setup);
    void set_invoke_handler(std::function<bool(Invocation&&)> handler);
    void set_app(App* app);

    // Starts GTK and the web context and initialises the plug-ins; an error text on failure.
    std::optional<std::string> build(AppContext context);
    // Creates the configured windows, runs the setup step and the event loop. Does not return.
    [[noreturn]] void run();

    // WindowShell.
    void post(UniqueFunction<void()> task) override;
    void emit(std::string_view event, std::string payload_json) override;
    std::optional<std::string> window_op(std::string_view label, WindowOp op) override;
    std::vector<WindowState> windows() const override;
    std::optional<std::string> create_tray(TraySpec spec) override;
    void remove_tray(std::string_view id) override;
    bool tray_shown(std::string_view id) const override;
    [[noreturn]] void exit(int code) override;
    void set_listeners(ShellListeners listeners) override;

    // For plug-ins (main thread).
    const AppContext& context() const;
    // The window's GtkWindow* (as void*, so that this header stays free of GTK); null when absent.
    void* native_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    // Sends one event to the pages of one window.
    void emit_to(std::string_view label, std::string_view event, std::string payload_json);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace gtk
}  // namespace lb
