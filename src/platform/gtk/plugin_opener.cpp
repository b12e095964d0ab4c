// The opener: addresses and files handed to the system's default handlers (GIO, no shell). Web
// addresses only within the caller's scope; files only when they exist, and never a program or a
// launcher, which is shown in its folder instead of being run.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>

#include "config/permissions.h"
#include "records/utf8.h"
#include "src/platform/gtk/open_rules.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/plugins.h"

namespace lb::gtk {

namespace {

// Content types that run when opened, each with the types the desktop derives from it (every
// script type derives from "application/x-executable").
constexpr const char* kRunningTypes[] = {
    // programs
    "application/x-executable", "application/x-sharedlib", "application/x-ms-dos-executable",
    "application/x-msdownload", "application/vnd.microsoft.portable-executable", "application/x-msi",
    "application/x-ms-ne-executable",
    // launchers
    "application/x-desktop", "application/x-ms-shortcut",
    // scripts that no type above covers
    "application/x-shellscript", "application/x-php", "text/x-tcl", "application/x-powershell",
    "application/x-bat", "text/x-msdos-batch",
    // archives that run
    "application/x-java-archive", "application/x-java-jnlp-file"};

std::mutex g_launcher_mutex;
std::function<std::optional<std::string>(const std::string&)> g_launcher;

}  // namespace

void replace_uri_launcher(std::function<std::optional<std::string>(const std::string&)> launcher) {
    std::lock_guard lock(g_launcher_mutex);
    g_launcher = std::move(launcher);
}

bool opening_runs_code(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    std::array<char, 4096> head{};
    ssize_t n = 0;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) n = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (!regular) return false;
    if (st.st_mode & 0111) return true;
    if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(p.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                       n > 0 ? static_cast<gsize>(n) : 0, &uncertain);
    bool runs = false;
    // The name alone too: a file whose bytes look like text may still be a launcher by its name.
    gchar* by_name = g_content_type_guess(p.filename().c_str(), nullptr, 0, &uncertain);
    for (const char* t : kRunningTypes)
        runs = runs || g_content_type_is_a(type, t) || g_content_type_is_a(by_name, t);
    g_free(type);
    g_free(by_name);
    return runs;
}

namespace {

std::optional<std::string> launch_uri(const std::string& uri) {
    {
        std::lock_guard lock(g_launcher_mutex);
        if (g_launcher) return g_launcher(uri);
    }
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

// A default handler may read an address only up to a line break or another control character and
// take what follows for another address (a file among them): such an address is never handed on.
// The controls beyond ASCII (U+0080 to U+009F, NEL among them) and the line and paragraph
// separators break a line as well.
bool has_control_character(std::string_view url) {
    for (std::size_t i = 0; i < url.size();) {
        const Utf8Step step = utf8_step(url, i);
        const char32_t c = step.code_point;
        if (!step.valid || c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) return true;
        i += step.length;
    }
    return false;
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
            if (url && link_scheme(*url) && !has_control_character(*url)) (void)launch_uri(*url);
            call.reply.ok_null();
            return true;
        }
        if (c == "open_url") {
            auto url = text_arg(call, args, "url");
            if (!url) return true;
            if (has_control_character(*url)) {
                call.reply.err("Not allowed to open url with a control character");
                return true;
            }
            if (!url_allowed_by_scopes(call.scopes, *url)) {
                call.reply.err("Not allowed to open url " + *url);
                return true;
            }
            answer(call, launch_uri(*url));
            return true;
        }
        if (c == "open_path" || c == "reveal_item_in_dir") {
            auto path_text = text_arg(call, args, "path", TextKind::Path);
            if (!path_text) return true;
            std::error_code ec;
            const std::filesystem::path p = std::filesystem::absolute(*path_text, ec);
            if (ec || !std::filesystem::exists(p, ec)) {
                call.reply.err("Path does not exist: " + *path_text);
                return true;
            }
            // Opening a program or a launcher would run it: its folder is shown instead.
            if (c == "reveal_item_in_dir" || opening_runs_code(p)) {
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
