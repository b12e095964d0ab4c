// bench_sessions [--small]: the repository change watcher and a terminal session under load, through
// the in-process dispatcher (the headless shell, events handed on and not kept).
//   watcher: set-up time and watch count for 100k files in 10k folders; events for a burst of 10k
//            writes (a batch settles 800 ms after its change, at most one event per 200 ms tick);
//   terminal: `yes | head -c 100M` through the "pty-data" events: throughput and peak memory.
// --small uses 1k files in 100 folders, 1k writes and 10 MB. Prints figures; asserts nothing.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "src/app/headless_host.h"
#include "src/base/runtime.h"
#include "src/base/base64.h"
#include "src/platform/linux/tree_watcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Runs the host's main loop until `done` holds, waking it every 20 ms.
void pump(lb::HeadlessHost& host, const std::function<bool()>& done) {
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            host.shell().post([] {});
        }
    });
    host.shell().run_until(done);
    stop = true;
    ticker.join();
}

json ok(lb::HeadlessHost& host, const char* cmd, const json& req) {
    auto r = host.call(cmd, json{{"req", req}}.dump());
    if (!r.ok) {
        std::fprintf(stderr, "%s failed: %s\n", cmd, r.value.c_str());
        std::exit(1);
    }
    return json::parse(r.value);
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int folders = small ? 100 : 10000;
    const int files_per_folder = 10;
    const int burst = small ? 1000 : 10000;
    const char* flood = small ? "10M" : "100M";

    char tmpl[] = "/tmp/lb-bench-sessions-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    if (std::system(("git init -q " + repo.string()).c_str()) != 0) return 1;
    for (int d = 0; d < folders; ++d) {
        const fs::path dir = repo / ("d" + std::to_string(d / 100)) / ("e" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < files_per_folder; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << f;
    }

    std::size_t events = 0, data_bytes = 0;
    bool exited = false;
    {
        lb::HeadlessHost host;
        host.shell().set_event_listener([&](const std::string& name, const std::string& payload) {
            if (name == "repo_changed") {
                ++events;
            } else if (name == "pty-data") {
                // Only the size: the payload's base64 is four characters for three bytes.
                const auto at = payload.find("\"data_base64\":\"");
                if (at != std::string::npos) data_bytes += (payload.size() - at - 17) / 4 * 3;
            } else if (name == "pty-exit") {
                exited = true;
            }
        });
        const std::string id = ok(host, "repo_open", {{"path", repo.string()}})["repo_id"];

        auto t = Clock::now();
        ok(host, "watcher_start", {{"repo_id", id}});
        std::printf("watcher set-up: %d files in %d folders: %.3f s, %zu watches\n",
                    folders * files_per_folder, folders, since(t), lb::tree_watcher_total_watches());

        t = Clock::now();
        // New files spread over the watched folders.
        for (int i = 0; i < burst; ++i)
            std::ofstream(repo / ("d" + std::to_string((i % folders) / 100)) /
                          ("e" + std::to_string(i % folders)) / ("w" + std::to_string(i)))
                << i;
        const double writing = since(t);
        // Events until two seconds pass without one.
        std::size_t seen = 0;
        auto last = Clock::now();
        pump(host, [&] {
            if (events != seen) {
                seen = events;
                last = Clock::now();
            }
            return events > 0 && since(last) > 2.0;
        });
        std::printf("burst of %d writes in %.3f s: %zu repo_changed events\n", burst, writing, events);
        ok(host, "watcher_stop", {{"repo_id", id}});

        setenv("SHELL", "/bin/sh", 1);
        const std::string sid = ok(host, "pty_spawn", {{"repo_id", id}})["session_id"];
        const std::string cmd = std::string("yes | head -c ") + flood + "; exit\n";
        const long rss_before = peak_rss_mb();
        t = Clock::now();
        ok(host, "pty_write", {{"session_id", sid}, {"data_base64", lb::encode_base64(cmd)}});
        pump(host, [&] { return exited; });
        const double secs = since(t);
        std::printf(
            "terminal: %.1f MB of output in %.3f s: %.1f MB/s through the events; peak RSS %ld MB "
            "(%ld MB before)\n",
            data_bytes / 1e6, secs, data_bytes / 1e6 / secs, peak_rss_mb(), rss_before);
    }
    lb::runtime::shutdown();
    fs::remove_all(root);
    return 0;
}
