// The opener: addresses and files handed to the system's default handlers (GIO, no shell). Web
// addresses only within the caller's scope; files only when they exist, and never a program or a
// launcher, which is shown in its folder instead of being run.
#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/permissions.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/plugins.h"

namespace lb::gtk {

namespace {

std::optional<std::string> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    std::string e = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return e;
}

std::string file_uri(const std::filesystem::path& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s = u ? u : "";
    g_free(u);
    return s;
}

bool runs_code(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
    return p.extension() == ".desktop";
}

bool link_scheme(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
           url.starts_with("tel:");
}

class OpenerPlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "opener"; }

    bool call(GtkShell&, PluginCall& call) override {
        const PluginArgs args(call.args);
        const std::string& c = call.command;
        if (c == "open_link") {
            // A link the user followed in a page (from the shell, never from a page's call).
            auto url = text_arg(call, args, "url");
            if (url && link_scheme(*url)) (void)launch_uri(*url);
            call.reply.ok_null();
            return true;
        }
        if (c == "open_url") {
            auto url = text_arg(call, args, "url");
            if (!url) return true;
            if (!url_allowed_by_scopes(call.scopes, *url)) {
                call.reply.err("Not allowed to open url " + *url);
                return true;
            }
            answer(call, launch_uri(*url));
            return true;
        }
        if (c == "open_path" || c == "reveal_item_in_dir") {
            auto path_text = text_arg(call, args, "path");
            if (!path_text) return true;
            std::error_code ec;
            const std::filesystem::path p = std::filesystem::absolute(*path_text, ec);
            if (ec || !std::filesystem::exists(p, ec)) {
                call.reply.err("Path does not exist: " + *path_text);
                return true;
            }
            // Opening a program or a launcher would run it: its folder is shown instead.
            if (c == "reveal_item_in_dir" || runs_code(p)) {
                const auto dir =
                    std::filesystem::is_directory(p, ec) && c == "open_path" ? p : p.parent_path();
                answer(call, launch_uri(file_uri(dir)));
            } else {
                answer(call, launch_uri(file_uri(p)));
            }
            return true;
        }
        return false;
    }

  private:
    static void answer(PluginCall& call, std::optional<std::string> error) {
        if (error)
            call.reply.err(std::move(*error));
        else
            call.reply.ok_null();
    }
};

}  // namespace

std::unique_ptr<ShellPlugin> make_opener_plugin() {
    return std::make_unique<OpenerPlugin>();
}

}  // namespace lb::gtk
