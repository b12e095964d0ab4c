#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "src/accounts/oauth_callback.h"
#include "tests/accounts/port_turn.h"
#include "tests/accounts/slow_clients.h"
#include "tests/support/loopback_client.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using test::PortTurn;

int connect_to(std::uint16_t port) {
    return test::connect_loopback(port);
}

// Sends `request` and reads the answer until the listener closes the connection.
std::string call_listener(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return "no connection";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Another program's listener on `port`; -1 when the port is taken already.
int hold_port(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct Waiting {
    std::uint16_t port;
    std::string state;
    CancelFlagPtr flag;
    std::future<TextResult<std::string>> result;
};

// In the flows' order: registered (superseding the wait before), then bound.
Waiting start_wait(bool relay = false) {
    auto flag = register_oauth_flow();
    auto listener = bind_oauth_callback();
    EXPECT_TRUE(listener) << listener.error().text;
    auto port = listener->port();
    auto rs = oauth_redirect_and_state(port, relay);
    auto fut = std::async(std::launch::async, [l = std::move(*listener), flag, relay, s = rs.state]() mutable {
        return wait_for_oauth_callback(std::move(l), flag, relay, s);
    });
    return {port, rs.state, flag, std::move(fut)};
}

TEST(OAuthCallback, QueryParameters) {
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {"GET /callback?code=a%2Bb HTTP/1.1", "code", "a+b"},
        {"GET /callback?code=a+b HTTP/1.1", "code", "a+b"},
        {"GET /callback?code=%zz HTTP/1.1", "code", "%zz"},
        {"GET /callback?code=%FF HTTP/1.1", "code", "%FF"},
        {"GET /callback?code=%C3%A9 HTTP/1.1", "code", "\xc3\xa9"},
        {"GET /callback?code&code=x HTTP/1.1", "code", std::nullopt},
        {"GET /callback?code=1&code=2 HTTP/1.1", "code", "1"},
        {"GET /callback?state=s&code=c?x=1&code=9 HTTP/1.1", "code", "c"},
        {"GET /callback HTTP/1.1", "code", std::nullopt},
        {"GET", "code", std::nullopt},
        {"GET /callback?Code=1 HTTP/1.1\r\nX: ?code=2", "code", std::nullopt},
    };
    for (const auto& [req, name, want] : cases) EXPECT_EQ(callback_query_param(req, name), want) << req;
}

// Requests for anything but the callback are answered (not found, or bad request when the request
// line is no HTTP request line) and end nothing.
TEST(OAuthCallback, StrayRequestsAndSilentClientsDoNotEndTheWait) {
    const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    PortTurn turn;
    auto w = start_wait();
    const std::pair<std::string, std::string> strays[] = {
        {get("/favicon.ico"), not_found},
        {"get /callback?code=c&state=" + w.state + " HTTP/1.1\r\n\r\n", not_found},
        {"POST /callback?code=c&state=" + w.state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", not_found},
        {get("/callbackx?code=c&state=" + w.state), not_found},
        {get("/"), not_found},
        {"GET /callback\r\n\r\n", bad},
        {"hello\r\n\r\n", bad},
        {"\r\n\r\n", bad},
        {"GET  /callback?code=c&state=" + w.state + " HTTP/1.1\r\n\r\n", bad},
    };
    for (const auto& [request, answer] : strays) EXPECT_EQ(call_listener(w.port, request), answer) << request;
    int silent = connect_to(w.port);  // connects, sends nothing, stays open
    int trickle = connect_to(w.port);
    ::send(trickle, "G", 1, MSG_NOSIGNAL);
    auto page = call_listener(w.port, get("/callback?code=the-code&state=" + w.state));
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(page.find("<h2>Success!</h2><p>Larchbow received your authorization.</p>"), std::string::npos);
    auto r = w.result.get();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "the-code");
    ::close(silent);
    ::close(trickle);
    // The listener is gone and its port can be bound again at once.
    auto again = bind_oauth_callback();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port(), w.port);
}

TEST(OAuthCallback, OutcomesOfACallback) {
    struct Case {
        std::string query;  // "{s}" stands for this flow's state
        bool relay;
        std::string error;  // empty: the code "c"
        std::string answer_has;
    };
    const Case cases[] = {
        {"code=c&state={s}", true, "",
         "HTTP/1.1 302 Found\r\nLocation: https://larchbow.app/oauth/done?status=ok\r\n"},
        {"error=access_denied&code=c&state={s}", false, "Authorization denied: access_denied",
         "<h2>Authorization denied</h2>"},
        {"error=access_denied&state={s}", true, "Authorization denied: access_denied", "status=denied"},
        // What the callback says is shown by its start.
        {"error=" + std::string(3000, 'e') + "&state={s}", false,
         "Authorization denied: " + std::string(100, 'e') + "\u2026", "Authorization denied"},
        // This sign-in's callback without a code or an error fails, and the browser is told so.
        {"state={s}", false, "OAuth timed out or callback missing code",
         "<h2>Authorization denied</h2><p>Larchbow did not receive access.</p>"},
        {"state={s}&code", false, "OAuth timed out or callback missing code",
         "<h2>Authorization denied</h2>"},
        {"state={s}&code", true, "OAuth timed out or callback missing code", "status=denied"},
        {"state={s}", true, "OAuth timed out or callback missing code", "status=denied"},
    };
    for (const auto& c : cases) {
        PortTurn turn;
        auto w = start_wait(c.relay);
        auto q = c.query;
        if (auto at = q.find("{s}"); at != std::string::npos) q.replace(at, 3, w.state);
        auto answer = call_listener(w.port, get(q.empty() ? "/callback" : "/callback?" + q));
        EXPECT_NE(answer.find(c.answer_has), std::string::npos) << c.query << "\n" << answer;
        auto r = w.result.get();
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.query << ": " << r.error().text;
            EXPECT_EQ(*r, "c");
        } else {
            ASSERT_FALSE(r) << c.query;
            EXPECT_EQ(r.error().text, c.error) << c.query;
        }
    }
}

// A callback without this flow's state, from anything on the machine, is answered as not this
// sign-in's; it ends nothing, and the callback that carries the state still ends the wait.
TEST(OAuthCallback, CallbacksOfOtherSignInsAreAnsweredAndTheWaitGoesOn) {
    const std::string not_ours =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 49\r\n"
        "Connection: close\r\n\r\nThis is not the sign-in Larchbow is waiting for.\n";
    // "{s}" stands for this flow's state.
    const std::string strays[] = {
        get("/callback?state=x"),
        get("/callback?code=evil&state=x"),
        get("/callback?error=access_denied&code=evil&state={s}x"),
        get("/callback?code=evil&state="),
        get("/callback?code=evil&state&state={s}"),
        get("/callback?code=evil&State={s}"),
        get("/callback"),
        get("/callback?code=evil"),
        get("/callback?error=access_denied"),
        // The largest head that is read whole, without its blank line.
        [] {
            std::string head = "GET /callback?code=evil HTTP/1.1\r\nX: ";
            return head + std::string(16384 - head.size(), 'a');
        }(),
    };
    for (bool relay : {false, true}) {
        PortTurn turn;
        auto w = start_wait(relay);
        for (auto stray : strays) {
            if (auto at = stray.find("{s}"); at != std::string::npos) stray.replace(at, 3, w.state);
            EXPECT_EQ(call_listener(w.port, stray), not_ours) << relay << " " << stray.substr(0, 80);
        }
        auto answer = call_listener(w.port, get("/callback?code=c&state=" + w.state));
        EXPECT_NE(answer.find(relay ? "status=ok" : "Success!"), std::string::npos) << answer;
        auto r = w.result.get();
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, "c");
    }
}

// Any program on the machine can connect to the listener: slow and stalled clients, more of them
// than it holds at once, neither keep the browser's callback out nor hold it up.
TEST(OAuthCallback, SlowClientsDoNotHoldUpTheCallback) {
    PortTurn turn;
    test::ScopedEnv limit{"LARCHBOW_TEST_OAUTH_WAIT_MS", "15000"};
    auto w = start_wait();
    // More trickling ones than the listener reads at once, all of them within their time.
    test::SlowClients slow(w.port, 40, 20);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto sent = std::chrono::steady_clock::now();
    auto page = call_listener(w.port, get("/callback?code=c&state=" + w.state));
    ASSERT_EQ(w.result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_NE(page.find("<h2>Success!</h2>"), std::string::npos) << page;
    auto r = w.result.get();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "c");
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(OAuthCallback, CancelAndSupersede) {
    PortTurn turn;
    auto first = start_wait();
    // Registering cancels the first; the second binds once the first has let its port go, so a
    // sign-in that follows another at once still gets the address a refresh names.
    auto second = start_wait();
    EXPECT_EQ(second.port, first.port);
    auto r1 = first.result.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().text, "OAuth cancelled");
    ASSERT_TRUE(cancel_oauth_flow());
    auto r2 = second.result.get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().text, "OAuth cancelled");
}

// Waits, within a bound, until nothing holds a callback port: a listener that an earlier test (of
// this program or another) let go may still be closing on its own thread, and a closed loopback
// connection that the kernel gave one of them keeps it for a minute (scripts/test keeps the kernel
// from giving them out where it may).
void wait_until_the_callback_ports_are_free() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(65);
    for (;;) {
        std::vector<int> held;
        for (std::uint16_t port : {9876, 39876, 49876}) held.push_back(hold_port(port));
        const bool all = std::find(held.begin(), held.end(), -1) == held.end();
        for (int fd : held) {
            if (fd >= 0) ::close(fd);
        }
        if (all || std::chrono::steady_clock::now() > until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(OAuthCallback, BusyPorts) {
    PortTurn turn;
    wait_until_the_callback_ports_are_free();
    int a = hold_port(9876);
    {
        auto l = bind_oauth_callback();
        ASSERT_TRUE(l);
        if (a >= 0) {
            EXPECT_NE(l->port(), 9876);
        }
        auto rs = oauth_redirect_and_state(l->port(), false);
        EXPECT_EQ(rs.redirect_uri, "http://127.0.0.1:" + std::to_string(l->port()) + "/callback");
        // A listener of ours that stays open is waited for only so long; then the next port is
        // taken.
        auto next = bind_oauth_callback(std::chrono::milliseconds(20));
        ASSERT_TRUE(next);
        EXPECT_NE(next->port(), l->port());
    }
    auto relay = oauth_redirect_and_state(49876, true);
    EXPECT_EQ(relay.redirect_uri, "https://larchbow.app/oauth/callback");
    EXPECT_EQ(relay.state.size(), 38u);
    EXPECT_TRUE(relay.state.starts_with("49876."));
    int b = hold_port(39876);
    int c = hold_port(49876);
    auto none = bind_oauth_callback();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text,
              "OAuth callback ports 9876, 39876, 49876 are all in use \u2014 close the app using them and try again");
    for (int fd : {a, b, c}) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace
}  // namespace lb
