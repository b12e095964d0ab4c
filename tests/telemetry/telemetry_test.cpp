/*
 * Tests telemetry at two levels: events sent over real TLS to a small HTTPS server inside the test
 * process, and state functions called directly without a network. For the first, a session starts
 * the server, builds a headless host pointed at it, issues commands and compares the requests that
 * arrive. The server runs on its own thread, so tests wait for a number of requests before they
 * look at them. The table tests build a fresh state or pass in fixed times, which keeps their
 * results free of network and clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "src/app/headless_host.h"
#include "src/telemetry/telemetry.h"
#include "tests/support/host_helpers.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Used both for the endpoint the host is given and for the `website` value expected in the bodies,
// so the two agree by construction.
constexpr const char* kSite = "3f1c2a9e-7b4d-4e21-9c55-0a6b8d2e4f10";

// An HTTPS collector on 127.0.0.1 with a certificate of its own, which the client is told to trust.
class FakeCollector {
  public:
    // Hang still reads and records the request, so a test can wait for it, but sends no answer.
    enum class Mode { Answer200, Answer500, Hang };

    // The folder is named by process id, so test programs running side by side don't share one.
    // Within a process the name repeats, so one collector has to be gone before the next is made.
    FakeCollector() : dir_(fs::temp_directory_path() / ("lb-collector-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        // `-nodes` leaves the key without a passphrase, which nobody could type here. The client
        // connects to an IP address, so the certificate carries that address as a subjectAltName
        // entry of type IP.
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " + (dir_ / "key.pem").string() +
                                " -out " + cert().string() + " >/dev/null 2>&1";
        // ADD_FAILURE marks the test as failed but lets the constructor go on; the fatal gtest
        // macros return from the function and can't be used in a constructor.
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "openssl could not make the test certificate";
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, cert().c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, (dir_ / "key.pem").c_str(), SSL_FILETYPE_PEM);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        // Reads back the port the kernel chose, which host() then puts into the endpoint.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: serve() uses the context and the listening socket at once, without a lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeCollector() { stop(); }

    // Ends the server in a fixed order. The flag goes up first, which releases the held
    // connections; the shutdown then wakes the blocked accept, and the join waits for serve() to
    // finish. The socket, the context and the folder go after that, since the thread uses the
    // first two until it ends. The exchange makes a second call return at once, as happens when a
    // session stops the collector and its destructor follows.
    void stop() {
        if (stopped_.exchange(true)) return;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
        fs::remove_all(dir_);
    }

    fs::path cert() const { return dir_ / "cert.pem"; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    void set_mode(Mode m) { mode_ = m; }

    struct Request {
        std::string head;
        std::string body;
    };
    // Waits (generously) until `n` requests have arrived; all of them.
    std::vector<Request> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Running out of time isn't reported here: the list is simply shorter than asked, so
        // callers check its size before they index it.
        cv_.wait_for(lock, 30s, [&] { return requests_.size() >= n; });
        // Copied while the lock is held, so later arrivals don't change what the caller has.
        return requests_;
    }

  private:
    // Serves connections one after another, one request each. Requests are therefore recorded in
    // the order in which their connections were accepted.
    void serve() {
        std::vector<std::thread> held;
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            Request r;
            // A connection whose handshake fails is dropped without being recorded, so it doesn't
            // count towards wait_for.
            if (SSL_accept(ssl) == 1) {
                std::string data;
                char buf[4096];
                // Total bytes to expect, unknown (npos) until the blank line after the headers has
                // come.
                std::size_t need = std::string::npos;
                while (need == std::string::npos || data.size() < need) {
                    // One read may bring only part of a request. An end or error stops the
                    // reading, and what came so far is still recorded.
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    data.append(buf, static_cast<std::size_t>(n));
                    auto end = data.find("\r\n\r\n");
                    if (end != std::string::npos && need == std::string::npos) {
                        auto cl = data.find("Content-Length: ");
                        // With the blank line at offset 200 and a Content-Length of 50, the
                        // request is complete at 200 + 4 + 50 = 254 bytes. The 16 is the length of
                        // the searched text, and stoul stops at the line's end. A missing header
                        // gives npos, which isn't below `end`, so the body length is 0; so does a
                        // match inside the body.
                        need = end + 4 + (cl < end ? std::stoul(data.substr(cl + 16)) : 0);
                    }
                }
                auto end = data.find("\r\n\r\n");
                r.head = data.substr(0, end);
                // Without a blank line everything received counts as head and the body is empty.
                r.body = end == std::string::npos ? "" : data.substr(end + 4);
                {
                    // Recorded before any answer goes out; otherwise a test could not see a
                    // request that is left hanging.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(r);
                }
                cv_.notify_all();
                if (mode_ == Mode::Hang) {
                    // Holds the connection until the collector stops.
                    held.emplace_back([this, ssl, c] {
                        while (!stopped_) std::this_thread::sleep_for(10ms);
                        SSL_free(ssl);
                        ::close(c);
                    });
                    // The held thread now owns the connection and frees it, so the release at the
                    // end of the loop must be skipped. Handing it over also lets the loop accept
                    // the next client meanwhile.
                    continue;
                }
                std::string answer = mode_ == Mode::Answer500
                                         ? "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                         : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(c);
        }
        // These threads end once stop() has set the flag. Destroying one unjoined would terminate
        // the program.
        for (auto& t : held) t.join();
    }

    fs::path dir_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Atomic, as is the mode: the test's thread writes them while server threads read them.
    std::atomic<bool> stopped_{false};
    std::atomic<Mode> mode_{Mode::Answer200};
    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_; cv_ is notified after each addition.
    std::vector<Request> requests_;
};

// A host whose telemetry sends to the fake collector.
struct CollectorSession {
    // The override is in place only while the host is built, so hosts made later by other tests
    // don't inherit it. The last field is the certificate file the client is to trust.
    CollectorSession() {
        override_telemetry_endpoint(TelemetryEndpoint{collector.host(), "app.test", kSite, collector.cert().string()});
        host = std::make_unique<HeadlessHost>();
        override_telemetry_endpoint(std::nullopt);
    }
    // The collector stops first, which closes connections held by Hang before the host is torn
    // down. Left to the members' own order of destruction, the host would go first.
    ~CollectorSession() {
        collector.stop();
        host.reset();
    }
    void ok(const std::string& cmd, const std::string& args) {
        auto r = host->call(cmd, args);
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, "null");
    }
    Telemetry& telemetry() { return host->app().state<Telemetry>(); }

    FakeCollector collector;
    std::unique_ptr<HeadlessHost> host;
};

// Builds the exact text of an expected body. It is compared as a string, so key order and spacing
// count, and an empty `name` leaves the key out altogether. Nothing is escaped: pass no quotes or
// backslashes. The install id and screen are fixed to those in kConfigOn.
std::string page_view(const std::string& url, const std::string& title, const std::string& language = "en-US",
                      const std::string& name = "") {
    return std::string(R"({"payload":{"data":{"platform":"Linux","version":")") + std::string(kAppVersion) +
           R"("},"hostname":"app.test","id":"install-1","language":")" + language + "\"" +
           (name.empty() ? "" : R"(,"name":")" + name + "\"") + R"(,"screen":"1920x1080","title":")" + title +
           R"(","url":")" + url + R"(","website":")" + kSite + R"("},"type":"event"})";
}

const char* kConfigOn = R"({"config":{"enabled":true,"installId":"install-1","language":"en-US","screen":"1920x1080"}})";

TEST(TelemetrySending, NothingBeforeConfigurationThenThePendingView) {
    CollectorSession s;
    s.ok("telemetry_screen", R"({"url":"/graph","title":"Graph"})");
    // Replaces the waiting /graph view, so configuring sends one event, for /status.
    s.ok("telemetry_screen", R"({"url":"/status","title":"Status"})");
    s.ok("telemetry_configure", kConfigOn);
    auto got = s.collector.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, page_view("/status", "Status"));
    // 23 is the length of the whole request line.
    EXPECT_EQ(got[0].head.substr(0, 23), "POST /api/send HTTP/1.1");
    // The line breaks on both sides pin the full header value; the content type below is open at
    // its end, so a parameter may follow.
    EXPECT_NE(got[0].head.find("\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Larchbow/" + std::string(kAppVersion) + "\r\n"),
              std::string::npos) << got[0].head;
    EXPECT_NE(got[0].head.find("\r\ncontent-type: application/json"), std::string::npos) << got[0].head;

    // The heartbeat document: the same with its name, keys in order.
    ASSERT_FALSE(s.host->shell().window_op("main", WindowOp::Show));
    // A shown and focused main window makes the tick a "heartbeat" rather than an "alive".
    s.host->shell().change_focus("main", true);
    telemetry_heartbeat_tick(s.host->app(), std::chrono::steady_clock::now());
    got = s.collector.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, page_view("/status", "Status", "en-US", "heartbeat"));
}

TEST(TelemetrySending, CollectorThatFailsOrHangsChangesNothing) {
    CollectorSession s;
    s.ok("telemetry_configure", kConfigOn);
    s.collector.set_mode(FakeCollector::Mode::Answer500);
    s.ok("telemetry_screen", R"({"url":"/a","title":"A"})");
    ASSERT_EQ(s.collector.wait_for(1).size(), 1u);
    s.collector.set_mode(FakeCollector::Mode::Hang);
    // This request stays unanswered until the session ends, so the arrival of /c below shows that
    // a hung send doesn't block the next.
    s.ok("telemetry_screen", R"({"url":"/b","title":"B"})");
    ASSERT_EQ(s.collector.wait_for(2).size(), 2u);
    // Commands still answer at once and the state follows them; nothing was retried.
    s.collector.set_mode(FakeCollector::Mode::Answer200);
    s.ok("telemetry_screen", R"({"url":"/c","title":"C"})");
    auto got = s.collector.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    // The position matters too: a retry of /a or /b arriving earlier would push /c out of third
    // place.
    EXPECT_EQ(got[2].body, page_view("/c", "C"));
    // Declared after the session, so the lock is released before the host that owns the mutex is
    // destroyed.
    std::lock_guard lock(s.telemetry().mutex);
    EXPECT_EQ(s.telemetry().inner.url, "/c");
    EXPECT_FALSE(s.telemetry().inner.pending_view);
}

TEST(TelemetrySending, ArgumentsAreDecodedFirst) {
    CollectorSession s;
    struct Case {
        const char* cmd;
        const char* args;
    };
    // Each row leaves out one required field: title, url, then screen.
    const Case cases[] = {
        {"telemetry_screen", R"({"url":"/a"})"},
        {"telemetry_screen", R"({"title":"A"})"},
        {"telemetry_configure", R"({"config":{"enabled":true,"installId":"i","language":"en"}})"},
    };
    for (const auto& c : cases) {
        auto r = s.host->call(c.cmd, c.args);
        EXPECT_FALSE(r.ok);
        // rfind from position 0 equal to 0 means "starts with".
        EXPECT_EQ(r.value.rfind("invalid args `", 0), 0u) << r.value;
    }
    // The refused commands must have stored nothing, not even the fields that were present.
    std::lock_guard lock(s.telemetry().mutex);
    EXPECT_FALSE(s.telemetry().inner.url);
    EXPECT_FALSE(s.telemetry().inner.config);
}

TEST(TelemetryState, ABuildWithoutCollectorHasNoClient) {
    auto none = create_telemetry_state("1.0.0", true, TelemetryEndpoint{});
    EXPECT_FALSE(none->client);
    // Only the client's existence is checked; this test sends nothing to the address.
    auto t = create_telemetry_state("1.0.0", true, TelemetryEndpoint{"127.0.0.1:1", "h", kSite, ""});
    EXPECT_TRUE(t->client);
    // Events are still built and answered; without a client they are dropped.
    EXPECT_TRUE(apply_telemetry_config(*none, TelemetryConfig{true, "i", "en", "1x1"}) == std::nullopt);
    // The configuration above found no view waiting and gave no event; this view gives one even
    // though there is no client to send it.
    EXPECT_TRUE(record_screen_view(*none, "/a", "A"));
}

TelemetryConfig config(bool enabled, std::string id = "install-1") {
    return TelemetryConfig{enabled, std::move(id), "en-US", "1920x1080"};
}

TEST(TelemetryState, PendingViewTable) {
    // Each step: a view (url, title) or a configuration; the event it gives (its url, or none).
    struct Step {
        // Each step sets either the view or the configuration. The loop looks at the view first
        // and dereferences the configuration when there is none, so a step with neither is not
        // allowed.
        std::optional<std::pair<std::string, std::string>> view;
        std::optional<TelemetryConfig> config;
        // What is compared is the event's title, which also shows which of several waiting views
        // was sent.
        std::optional<std::string> sent_title;
        bool pending_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    using V = std::pair<std::string, std::string>;
    // In the second row, disabling gives no event, /a then waits, /b takes its place, and enabling
    // sends "B" and leaves nothing waiting. Going A, B, A sends three times because a view is
    // compared with the latest address, not with all earlier ones. In the last row /b is still
    // waiting after a second disabled configuration.
    const Case cases[] = {
        {"view before any configuration waits for it",
         {{V{"/a", "A"}, {}, {}, true}, {{}, config(true), "A", false}}},
        {"views while disabled: only the latest is sent once enabled",
         {{{}, config(false), {}, false}, {V{"/a", "A"}, {}, {}, true}, {V{"/b", "B"}, {}, {}, true},
          {{}, config(true), "B", false}}},
        {"an empty install id builds nothing",
         {{{}, config(true, ""), {}, false}, {V{"/a", "A"}, {}, {}, true}, {{}, config(true), "A", false}}},
        {"the same address twice sends once and keeps the first title",
         {{{}, config(true), {}, false}, {V{"/a", "A"}, {}, "A", false}, {V{"/a", "A2"}, {}, {}, false}}},
        {"A, B and back to A send three views",
         {{{}, config(true), {}, false}, {V{"/a", "A"}, {}, "A", false}, {V{"/b", "B"}, {}, "B", false},
          {V{"/a", "A"}, {}, "A", false}}},
        {"configuring with nothing pending sends nothing",
         {{{}, config(true), {}, false}, {V{"/a", "A"}, {}, "A", false}, {{}, config(true), {}, false}}},
        {"disabled after a view: later views wait",
         {{{}, config(true), {}, false}, {V{"/a", "A"}, {}, "A", false}, {{}, config(false), {}, false},
          {V{"/b", "B"}, {}, {}, true}, {{}, config(false), {}, true}}},
    };
    for (const auto& c : cases) {
        auto t = create_telemetry_state("1.0.0", true, TelemetryEndpoint{});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& st = c.steps[i];
            auto ev = st.view ? record_screen_view(*t, st.view->first, st.view->second)
                              : apply_telemetry_config(*t, *st.config);
            // Fatal, so that below an event always comes with an expected title to dereference.
            ASSERT_EQ(ev.has_value(), st.sent_title.has_value()) << c.name << " step " << i;
            if (ev) {
                EXPECT_EQ(json::parse(*ev)["payload"]["title"], *st.sent_title) << c.name << " step " << i;
            }
            std::lock_guard lock(t->mutex);
            EXPECT_EQ(t->inner.pending_view, st.pending_after) << c.name << " step " << i;
        }
    }
    // The same address keeps the stored title.
    auto t = create_telemetry_state("1.0.0", true, TelemetryEndpoint{});
    // Unlike the table's repeat, this one comes before any configuration, while the first view is
    // still waiting.
    record_screen_view(*t, "/a", "A");
    record_screen_view(*t, "/a", "Other");
    EXPECT_EQ(t->inner.title, "A");
}

TEST(TelemetryHeartbeat, ActiveOrAliveTable) {
    // One reading serves all rows, so 60'000ms is exactly the limit and not a little past it.
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        MainWindowView window;
        // Time since the focus was lost; empty when no loss is recorded.
        std::optional<std::chrono::milliseconds> unfocused_for;
        bool active;
    };
    // Active means visible, not minimized, and either focused or unfocused for less than a minute:
    // 59,900 ms still counts, 60,000 ms doesn't. An unfocused window with no recorded loss is not
    // active, and a recent loss doesn't help a hidden one.
    const Case cases[] = {
        {{true, false, true}, {}, true},
        {{true, false, false}, 30'000ms, true},
        {{true, false, false}, 59'900ms, true},
        {{true, false, false}, 60'000ms, false},
        {{true, false, false}, 3'600'000ms, false},
        {{true, false, false}, {}, false},
        {{false, false, true}, {}, false},
        {{true, true, true}, {}, false},
        {{false, false, false}, 1'000ms, false},
    };
    for (const auto& c : cases) {
        std::optional<SteadyTime> since;
        if (c.unfocused_for) since = now - *c.unfocused_for;
        EXPECT_EQ(heartbeat_active(c.window, since, now), c.active)
            << c.window.visible << c.window.minimized << c.window.focused << " "
            << (c.unfocused_for ? c.unfocused_for->count() : -1);
    }
}

TEST(TelemetryHeartbeat, TicksThroughTheWindowAndTheFocusRecord) {
    CollectorSession s;
    auto& app = s.host->app();
    auto& shell = s.host->shell();
    // Nothing before configuration and a view.
    telemetry_heartbeat_tick(app, std::chrono::steady_clock::now());
    s.ok("telemetry_configure", kConfigOn);
    s.ok("telemetry_screen", R"({"url":"/graph","title":"Graph"})");
    ASSERT_FALSE(shell.window_op("main", WindowOp::Show));
    shell.change_focus("main", true);
    shell.change_focus("main", false);  // lost just now
    shell.change_focus("splashscreen", true);  // another window's focus changes nothing
    // Taken just after the loss of focus. Since the tick is given its time, adding 61s passes the
    // limit without waiting.
    const auto now = std::chrono::steady_clock::now();
    telemetry_heartbeat_tick(app, now);                 // within the minute: heartbeat
    telemetry_heartbeat_tick(app, now + 61s);           // a minute later: alive
    ASSERT_FALSE(shell.window_op("main", WindowOp::Hide));
    shell.change_focus("main", true);
    telemetry_heartbeat_tick(app, now);                 // hidden, even focused: alive
    shell.request_close("main");
    telemetry_heartbeat_tick(app, now);                 // no "main": nothing
    s.ok("telemetry_screen", R"({"url":"/end","title":"End"})");
    // Five are due: /graph, one heartbeat, two alive and /end. The first tick, the configuration
    // with nothing waiting and the tick after the close add none.
    auto got = s.collector.wait_for(5);
    ASSERT_EQ(got.size(), 5u);
    std::vector<std::string> names;
    for (const auto& r : got) {
        auto p = json::parse(r.body)["payload"];
        // Page views carry no name, so their address stands in for it.
        names.push_back(p.contains("name") ? p["name"].get<std::string>() : p["url"].get<std::string>());
    }
    // Sends run concurrently: compare as sets of what arrived.
    std::sort(names.begin(), names.end());
    // Duplicates are kept, so both alive events must be there.
    EXPECT_EQ(names, (std::vector<std::string>{"/end", "/graph", "alive", "alive", "heartbeat"}));
}

}  // namespace
}  // namespace lb
