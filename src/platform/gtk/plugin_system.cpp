// The process plug-in (exit, restart), the operating-system facts and the deep link the program
// was started with.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/app_context.h"
#include "src/base/process_start.h"
#include "src/platform/gtk/plugin_support.h"
#include "src/platform/gtk/plugins.h"

namespace lb::gtk {

namespace {

// The program's arguments as the system started it.
std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t j = all.find('\0', i);
        if (j == std::string::npos) j = all.size();
        out.push_back(all.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

class ProcessPlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "process"; }

    std::optional<std::string> init(GtkShell&) override {
        // Saved now: after an update has replaced the file, /proc/self/exe names a deleted one.
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) exe_.assign(buf, static_cast<std::size_t>(n));
        argv_ = command_line();
        return std::nullopt;
    }

    bool call(GtkShell& shell, PluginCall& call) override {
        if (call.command == "exit") {
            const auto code = static_cast<int>(PluginArgs(call.args).integer("code").value_or(0));
            shell.exit(code);
        }
        if (call.command == "restart") {
            if (exe_.empty()) {
                call.reply.err("the program's own path is unknown");
                return true;
            }
            ProcessStart start;
            start.program = exe_;
            if (!argv_.empty()) {
                start.arg0 = argv_[0];
                start.args.assign(argv_.begin() + 1, argv_.end());
            }
            // The new instance takes our place: our session, group and standard descriptors.
            start.own_session = false;
            start.stdin_fd = start.stdout_fd = start.stderr_fd = ProcessStart::kKeep;
            // After an update the path holds whatever was installed there: a script without "#!"
            // runs as a shell would run it.
            start.run_script_with_sh = true;
            // The files of the plug-ins are written by exit's path; the new image starts afresh.
            if (auto child = start_process(start)) std::move(*child).detach();
            shell.exit(0);
        }
        return false;
    }

  private:
    std::string exe_;
    std::vector<std::string> argv_;
};

// BCP-47 form of the locale the user chose: "tr_TR.UTF-8" -> "tr-TR"; "C" and "POSIX" -> "en-US".
std::optional<std::string> user_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of(".@"));
        if (s == "C" || s == "POSIX") return std::string("en-US");
        for (char& c : s)
            if (c == '_') c = '-';
        return s;
    }
    return std::nullopt;
}

class OsPlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "os"; }
    bool call(GtkShell&, PluginCall& call) override {
        struct utsname u {};
        ::uname(&u);
        const std::string& c = call.command;
        if (c == "platform" || c == "os_type") {
            call.reply.ok("\"linux\"");
        } else if (c == "family") {
            call.reply.ok("\"unix\"");
        } else if (c == "arch") {
            call.reply.ok(json_string(u.machine));
        } else if (c == "exe_extension") {
            call.reply.ok("\"\"");
        } else if (c == "version") {
            call.reply.ok(json_string(u.release));
        } else if (c == "locale") {
            auto l = user_locale();
            call.reply.ok(l ? json_string(*l) : "null");
        } else {
            return false;
        }
        return true;
    }
};

class DeepLinkPlugin final : public ShellPlugin {
  public:
    std::string_view area() const override { return "deep-link"; }
    std::optional<std::string> init(GtkShell&) override {
        links_ = deep_links(command_line());
        return std::nullopt;
    }
    bool call(GtkShell&, PluginCall& call) override {
        if (call.command != "get_current") return false;
        if (links_.empty()) {
            call.reply.ok("null");
            return true;
        }
        JsonWriter w;
        w.begin_array();
        for (const auto& l : links_) w.value(l);
        w.end_array();
        call.reply.ok(w.take());
        return true;
    }

  private:
    std::vector<std::string> links_;
};

}  // namespace

std::vector<std::string> deep_links(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    // A scheme compares without case: "LARCHBOW://repo" is a link of ours as "larchbow://repo" is.
    auto ours = [](std::string_view a) {
        if (a.size() <= kDeepLinkScheme.size() || a[kDeepLinkScheme.size()] != ':') return false;
        for (std::size_t i = 0; i < kDeepLinkScheme.size(); ++i)
            if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i]) != kDeepLinkScheme[i]) return false;
        return true;
    };
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (ours(argv[i])) out.push_back(argv[i]);
    return out;
}

std::unique_ptr<ShellPlugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}
std::unique_ptr<ShellPlugin> make_os_plugin() {
    return std::make_unique<OsPlugin>();
}
std::unique_ptr<ShellPlugin> make_deep_link_plugin() {
    return std::make_unique<DeepLinkPlugin>();
}

}  // namespace lb::gtk
