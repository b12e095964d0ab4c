// The window-bridge case of bench/run: the windowed program's own shell, dispatcher and states (put
// together as src/app/run.cpp does) with a bench page laid over the interface (page/), which calls
// commands through the pages' bridge as the interface does. The program only watches:
// - a 1 ms timer of high priority on the main loop notes every stretch of 2 ms or more in which the
//   loop did not come round to it: the main thread was busy;
// - each answer of `git_log` is stamped when its task hands it to the shell, ready to be delivered;
// and it answers three calls of the page itself, before the dispatcher: "bench_config" (what to
// measure), "bench_clock" (its clock, so that the page can give its times on it) and "bench_report"
// (a line of the page's figures, printed); "bench_done" prints the stamps and the busy stretches and
// ends the program.
//
//   bench_window_bridge <repository> <max_count> <repetitions> <round trips>
//
// Prints JSON lines: {"report": <the page's figures>}, then {"ready": [µs, ...], "busy": [[start µs,
// length µs], ...]}. Every time is in microseconds of the wall clock.
#include <glib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/app_context.h"
#include "records/json_writer.h"
#include "src/app/app_setup.h"
#include "src/app/dispatcher.h"
#include "src/lib/app.h"
#include "src/net/tls.h"
#include "src/platform/gtk/gtk_shell.h"
#include "src/platform/gtk/plugins.h"

namespace {

std::mutex g_mutex;
std::vector<gint64> g_ready;                    // when each git_log answer was handed over
std::vector<std::pair<gint64, gint64>> g_busy;  // (start, length) of each busy stretch
gint64 g_last_tick = 0;

constexpr gint64 kBusyAtLeast = 2000;

gboolean tick(gpointer) {
    const gint64 now = g_get_real_time();
    if (g_last_tick && now - g_last_tick >= kBusyAtLeast) {
        std::lock_guard lock(g_mutex);
        g_busy.emplace_back(g_last_tick, now - g_last_tick);
    }
    g_last_tick = now;
    return G_SOURCE_CONTINUE;
}

// Stamps an answer as its task hands it over, then passes it on to the view's own sink unchanged.
class StampingSink final : public lb::ReplySink, public std::enable_shared_from_this<StampingSink> {
  public:
    lb::ReplyHandle wrap(lb::ReplyHandle inner) {
        std::lock_guard lock(mutex_);
        const auto id = ++next_;
        inner_.emplace(id, std::move(inner));
        return lb::ReplyHandle(shared_from_this(), id);
    }
    void resolve(std::uint64_t id, std::string json) override {
        const gint64 now = g_get_real_time();
        {
            std::lock_guard lock(g_mutex);
            g_ready.push_back(now);
        }
        take(id).ok(std::move(json));
    }
    void reject(std::uint64_t id, std::string text) override { take(id).err(std::move(text)); }

  private:
    lb::ReplyHandle take(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = inner_.find(id);
        lb::ReplyHandle h = std::move(it->second);
        inner_.erase(it);
        return h;
    }
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, lb::ReplyHandle> inner_;
};

struct Config {
    std::string repo;
    std::string max_count;
    std::string reps;
    std::string round_trips;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <repository> <max_count> <repetitions> <round trips>\n", argv[0]);
        return 2;
    }
    const Config config{argv[1], argv[2], argv[3], argv[4]};
    lb::ensure_tls_provider();
    auto* shell = new lb::gtk::GtkShell();
    shell->add_plugin(lb::gtk::make_opener_plugin());
    shell->add_plugin(lb::gtk::make_dialog_plugin());
    shell->add_plugin(lb::gtk::make_updater_plugin());
    shell->add_plugin(lb::gtk::make_process_plugin());
    shell->add_plugin(lb::gtk::make_store_plugin());
    shell->add_plugin(lb::gtk::make_os_plugin());
    shell->add_plugin(lb::gtk::make_deep_link_plugin());
    shell->add_plugin(lb::gtk::make_window_state_plugin());
    auto* app = new lb::App(*shell);
    shell->set_app(app);
    shell->set_setup([app] { return lb::setup_app(*app); });
    shell->set_listeners(lb::app_listeners(*app));
    lb::register_managed_states(*app);
    app->manage<lb::SaveDialog>(lb::gtk::make_save_dialog(*shell));
    auto stamping = std::make_shared<StampingSink>();
    shell->set_invoke_handler([&config, stamping, shell](lb::Invocation&& inv) {
        if (inv.command == "bench_config") {
            std::string out = "{\"repo\":";
            lb::append_json_string(out, config.repo);
            out += ",\"max_count\":" + config.max_count + ",\"reps\":" + config.reps +
                   ",\"round_trips\":" + config.round_trips + "}";
            inv.reply.ok(std::move(out));
            return true;
        }
        if (inv.command == "bench_clock") {
            inv.reply.ok(std::to_string(g_get_real_time()));
            return true;
        }
        if (inv.command == "bench_report") {
            std::printf("{\"report\":%s}\n", inv.args.c_str());
            std::fflush(stdout);
            inv.reply.ok_null();
            return true;
        }
        if (inv.command == "bench_done") {
            std::lock_guard lock(g_mutex);
            std::string out = "{\"ready\":[";
            for (std::size_t i = 0; i < g_ready.size(); ++i)
                out += (i ? "," : "") + std::to_string(g_ready[i]);
            out += "],\"busy\":[";
            for (std::size_t i = 0; i < g_busy.size(); ++i)
                out += (i ? ",[" : "[") + std::to_string(g_busy[i].first) + "," +
                       std::to_string(g_busy[i].second) + "]";
            out += "]}";
            std::printf("%s\n", out.c_str());
            std::fflush(stdout);
            inv.reply.ok_null();
            shell->exit(0);
        }
        if (inv.command == "git_log") inv.reply = stamping->wrap(std::move(inv.reply));
        return lb::invoke_handler(std::move(inv));
    });
    if (auto e = shell->build(lb::build_app_context(lb::built_in_assets()))) {
        std::fprintf(stderr, "error while building the application: %s\n", e->c_str());
        return 101;
    }
    g_timeout_add_full(G_PRIORITY_HIGH, 1, tick, nullptr, nullptr);
    shell->run();
}
