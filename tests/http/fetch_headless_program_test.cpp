// http_fetch end to end through the larchbow-headless program, against fake services on 127.0.0.1.
// The program refuses every address but loopback, so a request that would leave the machine fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>

#include "tests/http/fake_service.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using json = nlohmann::json;
using http_test::FakeService;

// The largest body the program still answers, in bytes. The refusal texts in
// BodyLimitDeclaredOrStreamed spell out 12582912 and 12582913 in digits, so a new limit has to be
// entered in those strings as well.
constexpr std::size_t kLimit = 12582912;

// Members are built in declaration order and destroyed in reverse, so app is built after the three
// environment variables are set and is gone before any of them is let go. Moving app above them
// would build it without the loopback limit in place.
struct FetchApp {
    test::ScopedEnv loopback{"LARCHBOW_HTTP_LOOPBACK_ONLY", "1"};
    test::ScopedEnv resolve;
    test::ScopedEnv ca;
    test::HeadlessProgram app;
    explicit FetchApp(std::string pinned = "", std::string ca_file = "")
        : resolve("LARCHBOW_HTTP_RESOLVE", pinned), ca("LARCHBOW_HTTP_CA_FILE", ca_file) {}

    json fetch(const json& req) { return app.call_req("http_fetch", req); }
    // A wrong kind of answer is recorded without stopping the test, and the empty object returned
    // lets a caller's a["status"] read as null instead of throwing. Cutting the dump at 400
    // characters keeps a body of megabytes out of the log.
    json ok(const json& req) {
        auto a = fetch(req);
        EXPECT_TRUE(a.contains("ok")) << a.dump().substr(0, 400);
        return a.contains("ok") ? a["ok"] : json::object();
    }
    std::string err(const json& req) {
        auto a = fetch(req);
        EXPECT_TRUE(a.contains("err")) << a.dump().substr(0, 400);
        return a.value("err", "");
    }
};

// The padded URL and the padded, lower-case method must be tidied before sending, since the
// handler is registered for POST on /echo alone. A 404 still comes back under "ok": the status is
// part of the answer, not a failure of the call.
TEST(FetchProgram, AnswersStatusHeadersAndBodyForAnyStatus) {
    FakeService svc;
    svc.srv().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 404;
        res.set_header("Set-Cookie", "a=1");
        res.set_header("Set-Cookie", "b=2");
        // A header value with bytes outside ASCII is left out of the answer altogether, whereas
        // the stray 0xff in the body below is replaced and the rest of the body kept.
        res.set_header("X-Bytes", "caf\xc3\xa9");
        res.set_header("X-Empty", "");
        // get_header_value gives an empty string for an absent header, so what follows "ct=" shows
        // whether a Content-Type was added on the way.
        res.set_content(
            req.method + " " + req.body + " ct=" + req.get_header_value("Content-Type") + " \xff!",
            "text/plain");
    });
    svc.start();
    FetchApp p;
    auto a = p.ok({{"url", "  " + svc.url("/echo") + "  "}, {"method", " post "}, {"body", "hi"}});
    EXPECT_EQ(a["status"], 404);
    EXPECT_EQ(a["headers"]["set-cookie"], "b=2");
    EXPECT_FALSE(a["headers"].contains("x-bytes"));
    EXPECT_EQ(a["headers"]["x-empty"], "");
    EXPECT_EQ(a["headers"]["content-type"], "text/plain");
    EXPECT_EQ(a["body"], "POST hi ct= \xef\xbf\xbd!");  // no Content-Type added; invalid UTF-8 replaced
}

TEST(FetchProgram, MethodsAndTimeLimits) {
    FakeService svc;
    svc.srv().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        svc.hold();
        res.set_content("late", "text/plain");
    });
    svc.srv().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        // The headers and one byte go out before the wait, so the client already has a status when
        // its 1000 ms run out in the middle of the body; /slow stalls before any response at all.
        res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
            sink.write("x", 1);
            svc.hold();
            sink.done();
            return true;
        });
    });
    svc.start();
    FetchApp p;
    EXPECT_EQ(p.err({{"url", svc.url("/")}, {"method", "HEAD"}}), "Unsupported HTTP method: HEAD");
    EXPECT_EQ(p.err({{"url", svc.url("/")}, {"method", ""}}), "Unsupported HTTP method: ");
    EXPECT_EQ(svc.requests(), 0);

    // Zero does not mean "no limit": the call must still end with a timeout while the handler
    // waits.
    const auto late = p.err({{"url", svc.url("/slow")}, {"timeout_ms", 0}});
    EXPECT_TRUE(late.starts_with("timeout: ")) << late;
    // A body that stops coming fails without the prefix, but still says it timed out.
    const auto slow_body = p.err({{"url", svc.url("/trickle")}, {"timeout_ms", 1000}});
    EXPECT_FALSE(slow_body.starts_with("timeout: ")) << slow_body;
    EXPECT_NE(slow_body.find("Timeout"), std::string::npos) << slow_body;
    svc.release();

    const auto refused =
        p.err({{"url", "http://127.0.0.1:" + std::to_string(http_test::closed_port()) + "/"}});
    EXPECT_TRUE(refused.starts_with("ECONNREFUSED: ")) << refused;
}

TEST(FetchProgram, BodyLimitDeclaredOrStreamed) {
    FakeService svc;
    // Makes a handler that sends total bytes chunked, so no Content-Length tells the client what
    // is coming and it has to count. Both lambdas capture total by value because they run after
    // stream has returned.
    auto stream = [](std::size_t total) {
        return [total](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
                    static const std::string block(1 << 16, 'a');
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    // offset is the number of bytes already sent, so the last block is cut to what
                    // remains. 12582912 is 192 blocks of 65536: /exact sends 192 full blocks, and
                    // /over adds a 193rd holding a single byte.
                    sink.write(block.data(), std::min(block.size(), total - offset));
                    return true;
                });
        };
    };
    svc.srv().Get("/exact", stream(kLimit));
    svc.srv().Get("/over", stream(kLimit + 1));
    svc.srv().Get("/declared", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kLimit + 1, "text/plain",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     static const std::string block(1 << 16, 'b');
                                     sink.write(block.data(), block.size());
                                     return true;
                                 });
    });
    svc.start();
    FetchApp p;
    auto exact = p.ok({{"url", svc.url("/exact")}});
    EXPECT_EQ(exact["body"].get<std::string>().size(), kLimit);
    EXPECT_EQ(p.err({{"url", svc.url("/declared")}}),
              "Response body too large (12582913 bytes; max 12582912)");
    // With no length announced, the test does not fix the number in the message, only the text on
    // both sides of it; /declared can name its exact size.
    const auto over = p.err({{"url", svc.url("/over")}});
    EXPECT_TRUE(over.starts_with("Response body too large (")) << over;
    EXPECT_TRUE(over.ends_with(" bytes; max 12582912)")) << over;
}

TEST(FetchProgram, RefusedBeforeAnythingIsSent) {
    FakeService svc;
    svc.srv().Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    svc.start();
    // A name pinned to the metadata address, and the metadata address in IPv4-mapped form.
    FetchApp p("meta.test:" + std::to_string(svc.port()) + ":169.254.169.254");
    const std::string port = std::to_string(svc.port());
    struct Case {
        json req;
        const char* prefix;
    };
    // The header cases aim at the working service, so a request let through would be answered and
    // counted. " Authorization " shows that a header name is not trimmed the way the URL and
    // method are. Blocked hosts written out in the URL fail its host check, while the pinned name
    // and the IPv4-mapped address fail as refused connections.
    const Case cases[] = {
        {{{"url", svc.url("/")}, {"headers", {{"X-A", "a\r\nX-B: b"}}}}, "invalid HTTP header value"},
        {{{"url", svc.url("/")}, {"headers", {{"Bad Name", "v"}}}}, "invalid HTTP header name"},
        {{{"url", svc.url("/")}, {"headers", {{" Authorization ", "v"}}}}, "invalid HTTP header name"},
        {{{"url", "http://169.254.169.254:" + port + "/"}}, "Blocked URL host"},
        {{{"url", "http://[fe80::1]:" + port + "/"}}, "Blocked URL host"},
        {{{"url", "http://metadata.google.internal:" + port + "/"}}, "Blocked URL host"},
        {{{"url", "http://meta.test:" + port + "/"}}, "ECONNREFUSED: "},
        {{{"url", "http://[::ffff:169.254.169.254]:" + port + "/"}}, "ECONNREFUSED: "},
        {{{"url", "file:///etc/passwd"}}, "Unsupported URL scheme: file"},
    };
    for (const auto& c : cases) {
        const auto e = p.err(c.req);
        EXPECT_TRUE(e.starts_with(c.prefix)) << c.req.dump() << " -> " << e;
    }
    EXPECT_EQ(svc.requests(), 0);
}

// Headers that a browser keeps from a page are the client's to write: a page's framing, Host,
// connection handling, proxy and Sec- headers never reach the service as the page wrote them, so a
// body cannot carry a second request on the connection and a local service's Host check holds.
// Every other header goes as written.
TEST(FetchProgram, HeadersAPageMayNotSetAreLeftToTheClient) {
    FakeService svc;
    std::atomic<int> smuggled{0};
    svc.srv().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        json seen = json::object();
        // Repeated headers are joined under one lower-case key, so a second copy cannot hide: a
        // page's Host sent next to the client's would give a value holding both and fail the exact
        // comparison with host.
        for (const auto& [name, value] : req.headers) {
            std::string key = name;
            for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // The right side must be evaluated before seen[key] creates a null member; otherwise
            // contains() would be true for each name and get on the null would throw. C++17 and
            // later order an assignment this way.
            seen[key] = seen.contains(key) ? seen[key].get<std::string>() + ", " + value : value;
        }
        res.set_content(json{{"headers", seen}, {"body", req.body}}.dump(), "application/json");
    });
    svc.srv().Get("/smuggled", [&](const httplib::Request&, httplib::Response& res) {
        ++smuggled;
        res.set_content("smuggled", "text/plain");
    });
    svc.start();
    FetchApp p;
    const std::string host = "127.0.0.1:" + std::to_string(svc.port());
    // A complete request that some bodies carry after AAAA. If the page's Content-Length of 4 or
    // its chunked framing reached the service, the body would end at AAAA and these bytes would be
    // read as the next request, for /smuggled.
    const std::string second = "GET /smuggled HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    struct Case {
        std::string name, value;
        bool sent;  // reaches the service as the page wrote it
        std::string body = "AAAA";
    };
    // Odd capitals check that names are matched without regard to case, and lookalikes such as
    // Hostname check that a longer name is not caught. The Sec- and Proxy- prefixes count with
    // their hyphen, so Secret and Proxy pass. In a list of override methods one bad entry is
    // enough: "PUT, TRACK" is dropped, "GET, PUT" is kept.
    const Case cases[] = {
        {"Content-Length", "4", false, "AAAA" + second},
        {"content-LENGTH", "4", false, "AAAA" + second + second},
        {"Host", "evil.example", false},
        {"hOsT", "evil.example", false},
        {"Transfer-Encoding", "chunked", false, "4\r\nAAAA\r\n0\r\n\r\n" + second},
        {"Connection", "x-page", false},
        {"Keep-Alive", "x-page", false},
        {"Upgrade", "x-page", false},
        {"TE", "x-page", false},
        {"Trailer", "x-page", false},
        {"Expect", "x-page", false},
        {"Proxy-Authorization", "Basic eC1wYWdl", false},
        {"proxy-connection", "x-page", false},
        {"Sec-Fetch-Site", "same-origin", false},
        {"SEC-WEBSOCKET-KEY", "x-page", false},
        // A page's Origin would pass the Origin check of a local service the proxy reaches.
        {"Origin", "http://127.0.0.1", false},
        {"oRIGIN", "null", false},
        {"Referer", "http://127.0.0.1/admin", false},
        {"Cookie", "session=x-page", false},
        {"COOKIE2", "$Version=1", false},
        {"Set-Cookie", "session=x-page", false},
        {"Date", "Tue, 15 Nov 1994 08:12:31 GMT", false},
        {"DNT", "1", false},
        {"via", "1.1 x-page", false},
        {"Accept-Charset", "x-page", false},
        {"Accept-Encoding", "x-page", false},
        {"Access-Control-Request-Headers", "x-page", false},
        {"access-control-request-method", "PUT", false},
        // A method override is the page's only when it names a method the proxy sends itself.
        {"X-HTTP-Method-Override", "TRACE", false},
        {"x-http-method", "CONNECT", false},
        {"X-Method-Override", "PUT, TRACK", false},
        {"X-HTTP-Method-Override", "PROPFIND", false},
        {"X-HTTP-Method-Override", "", false},
        {"X-HTTP-Method-Override", "PATCH", true},
        {"x-http-method", "delete", true},
        {"X-Method-Override", "GET, PUT", true},
        // Names a page may set, some of them close to the ones above.
        {"Content-Type", "text/x-page", true},
        {"Authorization", "Bearer x-page", true},
        {"Accept", "application/x-page", true},
        {"X-Custom", "x-page", true},
        {"Hostname", "x-page", true},
        {"Secret", "x-page", true},
        {"Proxy", "x-page", true},
        {"Expected", "x-page", true},
        {"Content-Length-Hint", "4", true},
        {"Origin-Hint", "x-page", true},
        {"Accept-Language", "x-page", true},
        {"X-Method", "TRACE", true},
    };
    int requests = 0;
    for (const auto& c : cases) {
        auto a = p.ok({{"url", svc.url("/echo")},
                       {"method", "POST"},
                       {"headers", {{c.name, c.value}}},
                       {"body", c.body}});
        ++requests;
        EXPECT_EQ(svc.requests(), requests) << c.name;
        // Takes over the real count, so that an extra or missing request fails its own row and not
        // the rows after it.
        requests = svc.requests();
        ASSERT_TRUE(a.contains("body")) << c.name;
        auto echo = json::parse(a["body"].get<std::string>(), nullptr, false);
        ASSERT_TRUE(echo.is_object()) << c.name << ": " << a["body"];
        EXPECT_EQ(echo["body"], c.body) << c.name;
        const auto& seen = echo["headers"];
        EXPECT_EQ(seen.value("host", ""), host) << c.name;
        // The length must be that of the body really sent: in the first row, the 4 bytes of AAAA
        // plus the whole second request, not the page's "4".
        EXPECT_EQ(seen.value("content-length", ""), std::to_string(c.body.size())) << c.name;
        std::string key = c.name;
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The client may send its own value under a name the page may not set, so such a row asks
        // only that the value differs from the page's. "(none)" stands for a missing header, which
        // keeps the row with an empty override meaningful: an empty header that arrived would fail
        // it.
        if (c.sent) {
            EXPECT_EQ(seen.value(key, "(none)"), c.value) << c.name;
        } else {
            EXPECT_NE(seen.value(key, "(none)"), c.value) << c.name;
        }
    }
    EXPECT_EQ(smuggled.load(), 0);
}

// The two services differ in port, which is enough to make them two origins. other is declared
// first because svc's handlers refer to it and locals are destroyed in reverse order.
TEST(FetchProgram, RedirectPolicy) {
    FakeService other;
    other.srv().Get("/.*", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(
            "other " + req.get_header_value("X-Auth-Token") + "|" + req.get_header_value("Accept"),
            "text/plain");
    });
    other.srv().Post("/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("posted", "text/plain");
    });
    other.start();
    FakeService svc;
    // Counts down to /r/0: /r/4 takes four redirects and arrives, while /r/5 would need a fifth
    // and is refused. The Location is a bare path, so it has to be resolved against the current
    // URL.
    svc.srv().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) return res.set_content("arrived", "text/plain");
        res.set_redirect("/r/" + std::to_string(n - 1), 302);
    });
    svc.srv().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/x"), 302);
    });
    // Unlike 302, a 307 has the client repeat the method and body, so following it would hand the
    // payload to other.
    svc.srv().Post("/away307", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/x"), 307);
    });
    svc.srv().Get("/scheme", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(std::string(5000, 'x') + "://example.com/", 302);
    });
    svc.start();
    FetchApp p;
    EXPECT_EQ(p.ok({{"url", svc.url("/r/4")}})["body"], "arrived");
    // A scheme is the server's to write, at any length: the refusal shows its start.
    EXPECT_EQ(p.err({{"url", svc.url("/scheme")}}),
              "unsupported redirect scheme: " + std::string(100, 'x') + "\u2026");
    EXPECT_EQ(p.err({{"url", svc.url("/r/5")}}), "too many redirects");
    EXPECT_EQ(other.requests(), 0);

    // A credential header makes a port change a refusal, before the target sees anything.
    EXPECT_EQ(p.err({{"url", svc.url("/away")}, {"headers", {{"authorization", "Bearer s3cret"}}}}),
              "cross-origin redirect blocked with auth headers");
    EXPECT_EQ(other.requests(), 0);
    // A body is never repeated to another origin.
    EXPECT_EQ(p.err({{"url", svc.url("/away307")}, {"method", "POST"}, {"body", "payload"}}),
              "cross-origin redirect would resend the request body");
    EXPECT_EQ(other.requests(), 0);
    // Other headers do not travel to another origin; the safe ones do.
    auto a =
        p.ok({{"url", svc.url("/away")}, {"headers", {{"X-Auth-Token", "t0ken"}, {"Accept", "text/plain"}}}});
    // Nothing stands between "other " and "|": X-Auth-Token was dropped on the way, but unlike
    // authorization it did not stop the redirect.
    EXPECT_EQ(a["body"], "other |text/plain");
    EXPECT_EQ(other.requests(), 1);
}

TEST(FetchProgram, HttpsWithTheTestCaAndNoDowngrade) {
    http_test::TestCa ca;
    FakeService plain;
    plain.srv().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("plain", "text/plain");
    });
    plain.start();
    FakeService tls(ca);
    tls.srv().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    tls.srv().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/"), 302);
    });
    tls.start();
    {
        // No CA file is given here, so the test's certificate must be turned down; the wording of
        // the error is left open. The block ends this program before p is built, since both set
        // the same environment variables.
        FetchApp untrusted;
        const auto e = untrusted.err({{"url", tls.url("/hello")}});
        EXPECT_FALSE(e.empty());
    }
    FetchApp p("", ca.ca_cert().string());
    EXPECT_EQ(p.ok({{"url", tls.url("/hello")}})["body"], "secure");
    EXPECT_EQ(p.err({{"url", tls.url("/down")}}), "insecure redirect downgrade");
    EXPECT_EQ(plain.requests(), 0);
}

}  // namespace
}  // namespace lb
