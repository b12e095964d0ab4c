// The updater, registered in its place; its commands are not built on this platform yet, so they
// answer that they are not available.
#include "src/platform/gtk/plugins.h"

namespace lb::gtk {

namespace {

class PendingPlugin final : public ShellPlugin {
  public:
    explicit PendingPlugin(std::string_view area) : area_(area) {}
    std::string_view area() const override { return area_; }
    bool call(GtkShell&, PluginCall&) override { return false; }

  private:
    std::string_view area_;
};

}  // namespace

std::unique_ptr<ShellPlugin> make_store_plugin() {
    return std::make_unique<PendingPlugin>("store");
}
std::unique_ptr<ShellPlugin> make_updater_plugin() {
    return std::make_unique<PendingPlugin>("updater");
}

}  // namespace lb::gtk
