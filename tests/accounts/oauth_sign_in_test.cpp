// Browser sign-in against a fake provider on 127.0.0.1. The browser is a stand-in xdg-open that
// follows the authorization page's redirect to the callback listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "src/app/headless_host.h"
#include "src/net/http_client.h"
#include "src/base/base64.h"
#include "tests/accounts/port_turn.h"
#include "tests/accounts/slow_clients.h"
#include "tests/http/fake_service.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Works out the PKCE challenge without calling pkce_challenge_s256, so the provider does not check
// that function against itself. The 32-byte digest gives 44 base64 characters, the last of them
// one =, which leaves 43.
std::string s256(const std::string& verifier) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
    auto b = encode_base64(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
    while (!b.empty() && b.back() == '=') b.pop_back();
    // Turns the standard base64 alphabet into the URL-safe one that PKCE uses.
    for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return b;
}

// A provider that speaks both GitHub's and GitLab's paths and checks PKCE.
struct FakeProvider {
    http_test::FakeService svc;
    // Taken by note, check and the authorize handler, which run on server threads. It is not
    // recursive, so note must have released it before a handler locks it again.
    std::mutex mu;
    std::string challenge, redirect_uri;
    std::string state_override;  // sent back instead of the flow's state when set
    // Queries sent to the callback listener before the browser is sent there, and their answers.
    std::vector<std::string> strays;
    // Filled in the order of strays, one answer for each query.
    std::vector<std::string> stray_answers;
    // Slow connections opened to the callback listener before the browser is sent there.
    int slow_clients = 0;
    // Held by the provider and not by the handler, so the object outlives the authorize request
    // that creates it.
    std::unique_ptr<test::SlowClients> slow;
    // Taken just before the browser is redirected, as the start of the time the callback needs.
    std::chrono::steady_clock::time_point redirected;
    // Counted in check, so a request answered with token_body or one with a body that is not a
    // JSON object does not add to it.
    int token_requests = 0;
    // Applies to /api/v3/user only; the GitLab user path ignores it.
    int user_status = 200;
    std::string token_body;  // when set, the token endpoint answers it as text/html
    // The raw body, JSON for GitHub and a form for GitLab.
    std::string last_token_request;
    // The Accept header of each request by its path ("none" when there was none), in arrival order.
    std::vector<std::pair<std::string, std::string>> accepts;

    void note(const httplib::Request& req) {
        std::lock_guard lock(mu);
        accepts.emplace_back(req.path, req.has_header("Accept") ? req.get_header_value("Accept") : "none");
    }

    FakeProvider() {
        // Plays the provider's sign-in page. It remembers the challenge and redirect address for
        // the later token request, sends any strays and slow connections to the listener, and only
        // then redirects the browser with a fixed code.
        auto authorize = [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // Held until the handler returns, so the strays are sent under it. A token request
            // would block in check for that time, but a stray without the flow's state must not
            // cause one.
            std::lock_guard lock(mu);
            challenge = req.get_param_value("code_challenge");
            redirect_uri = req.get_param_value("redirect_uri");
            EXPECT_EQ(req.get_param_value("code_challenge_method"), "S256");
            auto state = state_override.empty() ? req.get_param_value("state") : state_override;
            if (!strays.empty()) {
                const std::string origin = "http://127.0.0.1:";
                EXPECT_TRUE(redirect_uri.starts_with(origin)) << redirect_uri;
                // std::stoi stops at the first character that is not a digit, so "9876/callback"
                // gives 9876.
                httplib::Client listener("127.0.0.1", std::stoi(redirect_uri.substr(origin.size())));
                for (const auto& query : strays) {
                    auto r = listener.Get("/callback" + query);
                    // Status and body are joined so that one comparison covers both; a failed
                    // connection leaves "no answer" in its place.
                    stray_answers.push_back(r ? std::to_string(r->status) + " " + r->body : "no answer");
                }
            }
            if (slow_clients > 0) {
                const std::string origin = "http://127.0.0.1:";
                // A third of the connections go to the second kind and the rest to the first: 60
                // gives 40 and 20.
                slow = std::make_unique<test::SlowClients>(std::stoi(redirect_uri.substr(origin.size())),
                                                           slow_clients - slow_clients / 3, slow_clients / 3);
            }
            redirected = std::chrono::steady_clock::now();
            res.set_redirect(redirect_uri + "?code=the-code&state=" + state);
        };
        svc.srv().Get("/login/oauth/authorize", authorize);
        svc.srv().Get("/oauth/authorize", authorize);
        // Accepts a token request only if its verifier hashes to the challenge seen at the
        // authorize step and its redirect address is the same as there. The code alone is not
        // enough.
        auto check = [this](const std::string& code, const std::string& verifier, const std::string& redirect) {
            std::lock_guard lock(mu);
            ++token_requests;
            return code == "the-code" && s256(verifier) == challenge && redirect == redirect_uri;
        };
        svc.srv().Post("/login/oauth/access_token", [this, check](const httplib::Request& req,
                                                                  httplib::Response& res) {
            note(req);
            last_token_request = req.body;
            // Parsing without exceptions gives a discarded value for bad input, which is_object
            // then turns away.
            auto b = json::parse(req.body, nullptr, false);
            // Comes before the checks and leaves the status at 200, so the client has to notice by
            // the body that this is no token.
            if (!token_body.empty()) return res.set_content(token_body, "text/html");
            if (b.is_object() && check(b.value("code", ""), b.value("code_verifier", ""), b.value("redirect_uri", "")) &&
                b.value("client_secret", "") == "sec") {
                return res.set_content(R"({"access_token":"gh-token","token_type":"bearer"})", "application/json");
            }
            res.status = 400;
            res.set_content(R"({"error":"bad_verification_code"})", "application/json");
        });
        // Takes form fields where the GitHub path takes JSON, and does not look at the client
        // secret. The refresh token is padded with spaces, which the sign-in result must not keep.
        svc.srv().Post("/oauth/token", [this, check](const httplib::Request& req, httplib::Response& res) {
            note(req);
            last_token_request = req.body;
            if (check(req.get_param_value("code"), req.get_param_value("code_verifier"),
                      req.get_param_value("redirect_uri"))) {
                return res.set_content(R"({"access_token":"gl-token","refresh_token":" r-1 ","expires_in":7200})",
                                       "application/json");
            }
            res.status = 400;
            res.set_content(R"({"error":"invalid_grant","error_description":"  The code is wrong.  "})",
                            "application/json");
        });
        // The base address is not github.com, so the user is looked up under /api/v3. The null
        // email makes the client ask the emails path as well.
        svc.srv().Get("/api/v3/user", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.status = user_status;
            if (req.get_header_value("Authorization") != "Bearer gh-token" || user_status != 200) {
                return res.set_content(R"({"message":"Bad credentials"})", "application/json");
            }
            res.set_content(R"({"login":"octo","email":null,"avatar_url":"http://127.0.0.1/a.png"})", "application/json");
        });
        svc.srv().Get("/api/v3/user/emails", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content(R"([{"email":"a@x.test","primary":false},{"email":"b@x.test","primary":true}])",
                            "application/json");
        });
        svc.srv().Get("/api/v4/user", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // A wrong token changes only the status, not the body, so a client that ignored the
            // status would see a valid user.
            if (req.get_header_value("Authorization") != "Bearer gl-token") res.status = 401;
            res.set_content(R"({"username":"tanuki","email":"t@x.test"})", "application/json");
        });
        // Started once every route above is in place.
        svc.start();
    }
};

class SignIn : public ::testing::Test {
  protected:
    void SetUp() override {
        set_loopback_only(true);
        // Stands in the directory that the fixture puts first in PATH, so it is found before a
        // real xdg-open.
        auto opener = bin.path() / "xdg-open";
        // curl runs in the background so that the opener exits at once, as a real one does, while
        // -L follows the redirect to the listener. The stream is a temporary and is closed at the
        // end of this statement, so the script is complete before it can be run.
        std::ofstream(opener) << "#!/bin/sh\ncurl -s -L --noproxy '*' --max-time 20 \"$1\" >/dev/null 2>&1 &\nexit 0\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    // Declared first, so the turn is taken before the host exists and given back only after the
    // host and provider are gone.
    test::PortTurn turn;
    test::TempDir bin;
    // Needs bin to be constructed already, so it must stay below it.
    test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::string(std::getenv("PATH"))};
    FakeProvider provider;
    HeadlessHost host;

    std::string start_args(const std::string& platform, const std::string& secret) {
        json req = {{"platform", platform}, {"client_id", "cid"}, {"client_secret", secret},
                    {"base_url", provider.svc.origin()}};
        return json{{"req", req}}.dump();
    }
    json start(const std::string& platform, const std::string& secret) {
        // A failed sign-in is still a successful command; the failure is in the returned JSON.
        auto r = host.call("oauth_start", start_args(platform, secret));
        EXPECT_TRUE(r.ok) << r.value;
        return json::parse(r.value, nullptr, false);
    }

    // A browser that opens and leaves a mark, but whose user never comes back.
    fs::path silent_browser() {
        auto mark = bin.path() / "opened";
        // Rewriting an existing file keeps its permissions, so the script stays executable without
        // another call.
        std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\ntouch '" << mark.string() << "'\nexit 0\n";
        return mark;
    }
};

// Whether another program holds the first callback port.
bool first_port_free() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On Linux this lets the bind succeed over connections left in TIME_WAIT, but not over a
    // socket that is listening.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9876);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True when the port could be bound, that is, when nobody holds it. The probe is closed again
    // before returning, which leaves the port to the sign-in.
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

TEST_F(SignIn, GithubAndGitlabWithPkce) {
    // The provider accepts only "sec", so this passes only if the secret is trimmed first.
    EXPECT_EQ(start("github", " sec "),
              json({{"success", true}, {"token", "gh-token"}, {"username", "octo"}, {"email", "b@x.test"},
                    {"avatar_url", "http://127.0.0.1/a.png"}}));
    // The mixed-case name is accepted here, although the endpoint lookup itself takes only lower
    // case.
    EXPECT_EQ(start("GitLab", ""), json({{"success", true}, {"token", "gl-token"}, {"username", "tanuki"},
                                         {"email", "t@x.test"}, {"refresh_token", "r-1"}, {"expires_in", 7200}}));
    // The GitLab request came last, so this is its form: an empty secret is left out and not sent
    // as an empty field.
    EXPECT_EQ(provider.last_token_request.find("client_secret"), std::string::npos);
}

// Each request carries the Accept header its service is sent, and none where it is sent none (the
// HTTP library would otherwise add one of its own).
TEST_F(SignIn, EachRequestCarriesItsOwnAcceptHeaderOrNone) {
    EXPECT_EQ(start("github", "sec")["success"], true);
    EXPECT_EQ(start("gitlab", "")["success"], true);
    std::lock_guard lock(provider.mu);
    // The order is fixed because the second sign-in starts after the first has ended. GitLab's
    // user answer already holds an email, so no emails request follows it.
    EXPECT_EQ(provider.accepts, (std::vector<std::pair<std::string, std::string>>{
                                    {"/login/oauth/authorize", "*/*"},  // the stand-in browser's
                                    {"/login/oauth/access_token", "application/json"},
                                    {"/api/v3/user", "application/vnd.github+json"},
                                    {"/api/v3/user/emails", "none"},
                                    {"/oauth/authorize", "*/*"},
                                    {"/oauth/token", "none"},
                                    {"/api/v4/user", "*/*"},
                                }));
}

TEST_F(SignIn, TwoSignInsInARowTakeTheSamePort) {
    // The first sign-in's answered callback leaves its connection in TIME_WAIT on the port.
    bool free = first_port_free();
    // Compared with each other whether or not the first port is free; the exact address is checked
    // only if it was free at the start.
    std::string redirects[2];
    for (auto& redirect : redirects) {
        EXPECT_EQ(start("github", "sec")["success"], true);
        std::lock_guard lock(provider.mu);
        redirect = provider.redirect_uri;
    }
    EXPECT_EQ(redirects[1], redirects[0]);
    if (free) {
        EXPECT_EQ(redirects[1], "http://127.0.0.1:9876/callback");
    }
}

TEST_F(SignIn, ACallbackThatNeverComesTimesOut) {
    silent_browser();
    // Shortens the wait to 300 milliseconds for this test.
    test::ScopedEnv limit{"LARCHBOW_TEST_OAUTH_WAIT_MS", "300"};
    EXPECT_EQ(start("github", "sec"), json({{"success", false}, {"error", "OAuth timed out or callback missing code"}}));
    // Without a callback there is no code to exchange.
    EXPECT_EQ(provider.token_requests, 0);
}

TEST_F(SignIn, CancelEndsTheWaitForTheCallback) {
    auto mark = silent_browser();
    bool answered = false;
    CallResult result;
    // start() would wait for the result, so the command is submitted with a callback instead,
    // leaving this thread able to cancel it.
    host.shell().post([&] {
        host.submit("oauth_start", start_args("github", "sec"), "main", [&](CallResult r) {
            result = std::move(r);
            answered = true;
        });
    });
    // The browser opens only after the sign-in has registered for cancellation.
    while (!fs::exists(mark) && !answered) {
        // The predicate holds at once, so control comes back to look for the mark again instead of
        // waiting for the sign-in to answer.
        host.shell().run_until([] { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An answer at this point means the sign-in ended by itself before it could be cancelled, so
    // its text is printed.
    ASSERT_FALSE(answered) << result.value;
    EXPECT_EQ(host.call("oauth_cancel", "{}").value, "null");
    // The callback writes to locals of this test, so the answer has to arrive before they go out
    // of scope.
    host.shell().run_until([&] { return answered; });
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_EQ(json::parse(result.value), json({{"success", false}, {"error", "OAuth cancelled"}}));
    EXPECT_EQ(provider.token_requests, 0);
}

// Callbacks without this sign-in's state, which anything on the machine can send, are answered
// and end nothing: the sign-in goes on to the callback that carries its state.
TEST_F(SignIn, CallbacksOfOtherSignInsAreAnsweredAndTheSignInGoesOn) {
    // Covers a wrong state with and without a code, a code or an error with no state, and no query
    // at all.
    provider.strays = {"?code=evil&state=not-this-flow", "?state=x", "?code=evil", "?error=access_denied",
                       ""};
    EXPECT_EQ(start("github", "sec"), json({{"success", true},
                                            {"token", "gh-token"},
                                            {"username", "octo"},
                                            {"email", "b@x.test"},
                                            {"avatar_url", "http://127.0.0.1/a.png"}}));
    // Only the genuine callback led to an exchange; the code "evil" never reached the provider.
    EXPECT_EQ(provider.token_requests, 1);
    const std::string answer = "400 This is not the sign-in Larchbow is waiting for.\n";
    std::lock_guard lock(provider.mu);
    // Each of the five strays must have received the same refusal.
    EXPECT_EQ(provider.stray_answers, std::vector<std::string>(provider.strays.size(), answer));
}

// Any program on the machine can connect to the callback listener: slow and stalled connections,
// more of them than it holds at once, do not keep the browser's callback out.
TEST_F(SignIn, SlowConnectionsToTheListenerDoNotHoldUpTheSignIn) {
    // Far above the two seconds allowed below, so a listener held up by the slow connections shows
    // as a late sign-in and not as a timeout.
    test::ScopedEnv limit{"LARCHBOW_TEST_OAUTH_WAIT_MS", "15000"};
    provider.slow_clients = 60;
    EXPECT_EQ(start("github", "sec"), json({{"success", true},
                                            {"token", "gh-token"},
                                            {"username", "octo"},
                                            {"email", "b@x.test"},
                                            {"avatar_url", "http://127.0.0.1/a.png"}}));
    // Counted from the redirect, so the time spent opening the slow connections is left out.
    const auto took = std::chrono::steady_clock::now() - provider.redirected;
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(SignIn, OnlyAForeignStateEndsInTheTimeLimitWithoutATokenRequest) {
    // The browser does reach the listener, but with a state that is not the flow's, so the wait
    // goes on until the limit.
    provider.state_override = "not-this-flow";
    test::ScopedEnv limit{"LARCHBOW_TEST_OAUTH_WAIT_MS", "500"};
    EXPECT_EQ(start("github", "sec"),
              json({{"success", false}, {"error", "OAuth timed out or callback missing code"}}));
    EXPECT_EQ(provider.token_requests, 0);
}

// A sign-in started right after another supersedes it and takes its port, which is the one the
// redirect address of a later refresh names.
TEST_F(SignIn, ASecondSignInTakesThePortOfTheOneItSupersedes) {
    // The script appends each address it is given as a line, so the number of lines is the number
    // of times the browser was opened.
    auto opened = bin.path() / "opened";
    std::ofstream(bin.path() / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\nexit 0\n";
    auto lines = [&] {
        // Before the first browser opens there is no file, and the failed stream simply gives an
        // empty list.
        std::ifstream in(opened);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    std::vector<CallResult> results;
    auto submit = [&] {
        host.shell().post([&] {
            host.submit("oauth_start", start_args("gitlab", ""), "main",
                        [&](CallResult r) { results.push_back(std::move(r)); });
        });
    };
    // Gives up after 1000 rounds of at least 10 milliseconds, about ten seconds, and returns the
    // last state so that the caller's assertion reports it.
    auto pump_until = [&](auto done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            host.shell().run_until([] { return true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    const bool free = first_port_free();
    submit();
    // A result also ends the wait, so a sign-in that fails early is not waited on for the full
    // time.
    ASSERT_TRUE(pump_until([&] { return lines().size() == 1 || !results.empty(); }));
    submit();
    // Both are needed: the second address shows that the new sign-in is listening, and the result
    // shows that the old one has ended.
    ASSERT_TRUE(pump_until([&] { return lines().size() == 2 && !results.empty(); }));
    // Exactly one result means the second sign-in is still waiting for its callback.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(json::parse(results[0].value), json({{"success", false}, {"error", "OAuth cancelled"}}));
    // Cuts out the parameter up to the next &. Without one it returns the whole address, so a
    // failed comparison shows what was opened.
    auto redirect = [](const std::string& url) {
        auto at = url.find("redirect_uri=");
        return at == std::string::npos ? url : url.substr(at, url.find('&', at) - at);
    };
    auto urls = lines();
    EXPECT_EQ(redirect(urls[1]), redirect(urls[0]));
    if (free) {
        EXPECT_EQ(redirect(urls[0]), "redirect_uri=http%3A%2F%2F127.0.0.1%3A9876%2Fcallback");
    }
    // Ends the second sign-in, whose callback writes to results and must run before the test
    // returns.
    EXPECT_EQ(host.call("oauth_cancel", "{}").value, "null");
    ASSERT_TRUE(pump_until([&] { return results.size() == 2; }));
    EXPECT_EQ(json::parse(results[1].value), json({{"success", false}, {"error", "OAuth cancelled"}}));
    EXPECT_EQ(provider.token_requests, 0);
}

TEST_F(SignIn, RefusedAnswersAreNoSignIn) {
    provider.user_status = 401;
    // The token had already been granted when the user lookup failed, so it is returned beside the
    // error.
    EXPECT_EQ(start("github", "sec"), json({{"success", false}, {"token", "gh-token"}, {"error", "user fetch: HTTP 401"}}));
    // The user path still answers 401, so a token error here shows that the sign-in stopped before
    // the lookup.
    provider.token_body = "<html>Service unavailable</html>";
    auto html = start("github", "sec");
    EXPECT_FALSE(html["success"]);
    // Only the prefix is pinned; what follows it may vary.
    EXPECT_TRUE(html["error"].get<std::string>().starts_with("token JSON: ")) << html;
    EXPECT_FALSE(html.contains("token"));
}

TEST_F(SignIn, MissingClientCredentialsOpenNoBrowser) {
    // A secret of blanks counts as missing.
    EXPECT_EQ(start("github", "  "), json({{"success", false}, {"error", "OAuth client_id and client_secret are required"}}));
    EXPECT_EQ(start("bitbucket", "x"), json({{"success", false}, {"error", "OAuth not supported for platform: bitbucket"}}));
    // An opened browser would have fetched the authorize page, so zero requests means that none
    // was opened.
    EXPECT_EQ(provider.svc.requests(), 0);
}

}  // namespace
}  // namespace lb
