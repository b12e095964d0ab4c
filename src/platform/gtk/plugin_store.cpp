// The key-value store plug-in: store files in the data folder (see src/platform/store.h).
#include "config/app_context.h"
#include "config/user_folders.h"
#include "src/platform/gtk/plugins.h"
#include "src/platform/store.h"

namespace lb::gtk {

namespace {

// Passes each command of its area to the registry made by init, which must therefore run first.
class StorePlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "store"; }

    std::optional<std::string> init(GtkShell& shell) override {
        // Without a data folder `stores_` stays null and init still reports nothing; call() then
        // answers each command with an error.
        if (auto f = user_folders(shell.context().identifier))
            stores_ = std::make_unique<StoreRegistry>(f->app_data);
        return std::nullopt;
    }

    bool call(GtkShell&, PluginCall& call) override {
        if (!stores_) {
            call.reply.err("no data folder for the store");
            return true;
        }
        // The registry judges the command's name too, so this plug-in answers every call and never
        // returns false.
        auto answer = stores_->call(call.command, call.args);
        // An error wins over the JSON, which is otherwise passed on unchanged.
        if (answer.error)
            call.reply.err(std::move(*answer.error));
        else
            call.reply.ok(std::move(answer.json));
        return true;
    }

  private:
    std::unique_ptr<StoreRegistry> stores_;
};

}  // namespace

std::unique_ptr<ShellPlugin> make_store_plugin() {
    return std::make_unique<StorePlugin>();
}

}  // namespace lb::gtk
