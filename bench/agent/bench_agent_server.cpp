// bench_agent_server [--clients N] [--requests-per-client N] [--idle N]
//
// Starts the agent server of an in-process headless host (data folder in a scratch folder, ports
// from 47213), marks the interface ready and answers every relayed "mcp-request" through the real
// dispatcher (`mcp_reply`) on the main loop. Idle connections that send nothing hold places up to
// the cap while N clients each send tools/list requests one after another. Prints latency
// percentiles, the process's thread count at its peak and its memory. Only 127.0.0.1 is contacted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "src/app/headless_host.h"
#include "src/mcp/mcp_state.h"
#include "tests/support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Succeeds only when the status line stands at the very start of the reply and the key "tools"
// occurs somewhere in it. An empty string, another status or a 200 carrying an error therefore
// counts as a failed request.
bool request(std::uint16_t port, const std::string& raw) {
    auto out = lb::test::loopback_exchange(port, raw);
    return out.rfind("HTTP/1.1 200 OK", 0) == 0 && out.find("\"tools\"") != std::string::npos;
}

// The key must include its colon, and the text after it is returned with its leading whitespace.
// That is why the memory figures are printed with no space before them, and why atoi can read the
// thread count directly. A key that is not found gives "?", which atoi turns into 0.
std::string proc_status(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
    return "?";
}

// The bound keeps argv[i + 1] inside the array, so a flag given last without a value is ignored
// and the fallback holds. The first occurrence of a flag wins, and a value that is not a number
// reads as 0.
int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = arg(argc, argv, "--clients", 200);
    const int per_client = arg(argc, argv, "--requests-per-client", 20);
    // By default the idle connections take the places the clients leave under the cap. More
    // clients than the cap makes this negative, and the loop that opens them then does not run.
    const int idle = arg(argc, argv, "--idle", lb::kMcpConnectionCap - clients);

    namespace fs = std::filesystem;
    // The process id keeps concurrent runs out of each other's folder. The folder and the
    // environment variable are set up before the host is constructed, so the host starts with them
    // in place.
    const fs::path data = fs::temp_directory_path() / ("lb-bench-agent-" + std::to_string(::getpid()));
    fs::create_directories(data);
    ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);

    lb::HeadlessHost host;
    auto status = host.call("mcp_configure", R"({"enabled":true})");
    if (!status.ok) {
        std::fprintf(stderr, "mcp_configure failed: %s\n", status.value.c_str());
        return 1;
    }
    auto s = json::parse(status.value);
    const std::uint16_t port = s["port"];
    const std::string token = s["token"];
    host.call("mcp_window_ready", R"({"ready":true})");

    // The interface: every relayed request is answered on the main loop through mcp_reply.
    host.shell().set_event_listener([&](const std::string& name, const std::string& payload) {
        if (name != "mcp-request") return;
        // The id ties the answer to the waiting request. For id 7 the arguments are
        // {"id":7,"result":{"result":{"tools":[]}}}, and the "tools" key in them is what request()
        // looks for.
        auto id = json::parse(payload)["id"].get<std::uint64_t>();
        host.submit("mcp_reply", R"({"id":)" + std::to_string(id) + R"(,"result":{"result":{"tools":[]}}})", "main",
                    [](lb::CallResult) {});
    });

    // Only connections that were really opened are kept, so the count printed at the end is what
    // was held and not what was asked for.
    std::vector<int> idle_fds;
    for (int i = 0; i < idle; ++i)
        if (int fd = lb::test::connect_loopback(port); fd >= 0) idle_fds.push_back(fd);

    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    // Built once and only read by the workers, so they share it without a lock. Content-Length is
    // the byte count of the body, here 46.
    const std::string raw = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::mutex mutex;
    std::vector<double> latencies_ms;
    std::atomic<int> failures{0}, finished{0}, peak_threads{0};
    auto threads_now = [] { return std::atoi(proc_status("Threads:").c_str()); };

    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int c = 0; c < clients; ++c) {
        workers.emplace_back([&] {
            // Samples are gathered per thread and merged once at the end, so that waiting for the
            // mutex never falls inside a measured latency. A failed request leaves a sample too.
            std::vector<double> mine;
            for (int i = 0; i < per_client; ++i) {
                auto t0 = Clock::now();
                if (!request(port, raw)) ++failures;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::lock_guard lock(mutex);
            latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
            // Counted after the merge: once the main loop sees all clients finished, every sample
            // is already in the shared vector.
            ++finished;
        });
    }
    // The main thread has to keep running the loop here, because the relayed requests are answered
    // on it. Joining the workers first would leave them waiting for replies that nobody sends. The
    // condition also samples the thread count each time it is evaluated, and that count includes
    // the client threads themselves.
    host.shell().run_until([&] {
        peak_threads = std::max(peak_threads.load(), threads_now());
        return finished.load() == clients;
    }, [&] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); host.shell().post([] {}); });
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& w : workers) w.join();
    for (int fd : idle_fds) ::close(fd);
    host.shell().set_event_listener({});
    host.call("mcp_configure", R"({"enabled":false})");

    std::sort(latencies_ms.begin(), latencies_ms.end());
    // Takes the sample at rank p in the sorted vector: with 4000 samples p50 reads index 2000. The
    // clamp keeps the index valid even for p = 1, and no samples at all gives 0.
    auto pct = [&](double p) {
        if (latencies_ms.empty()) return 0.0;
        return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(p * latencies_ms.size()))];
    };
    std::printf("agent server: %d clients x %d relayed tools/list, %zu idle connections held (cap %d)\n", clients,
                per_client, idle_fds.size(), lb::kMcpConnectionCap);
    std::printf("  requests %zu, failed %d, %.0f req/s\n", latencies_ms.size(), failures.load(),
                latencies_ms.size() / wall);
    std::printf("  latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", pct(0.50), pct(0.90), pct(0.99),
                latencies_ms.empty() ? 0.0 : latencies_ms.back());
    std::printf("  threads at peak %d; memory: VmRSS%s, VmHWM%s\n", peak_threads.load(), proc_status("VmRSS:").c_str(),
                proc_status("VmHWM:").c_str());
    fs::remove_all(data);
    // The exit status is 2 when a request failed, which sets it apart from the 1 of a failed
    // set-up.
    return failures.load() == 0 ? 0 : 2;
}
