/*
 * Runs the oauth_refresh command against a local token endpoint that chooses its answer by the
 * refresh token it receives. One lambda builds each request and parses the command's result, while
 * the endpoint keeps the last body so that the exact form fields can be compared. Success,
 * refusals by the service and refusals by the command itself all come back as JSON with a success
 * flag.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "src/app/headless_host.h"
#include "src/net/http_client.h"
#include "tests/http/fake_service.h"

namespace lb {
namespace {

using nlohmann::json;

TEST(OAuthRefresh, NewPairAndFailureTexts) {
    set_loopback_only(true);
    http_test::FakeService svc;
    // The handler runs on a server thread while the test reads last_body on its own.
    std::mutex mu;
    std::string last_body;
    svc.srv().Post("/gl/oauth/token", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mu);
            last_body = req.body;
        }
        auto rt = req.get_param_value("refresh_token");
        // Matches only if the command trims the token, since the first call sends it with spaces
        // around it.
        if (rt == "r-old") {
            return res.set_content(R"({"access_token":" a-new ","refresh_token":"r-new","expires_in":7200})",
                                   "application/json");
        }
        if (rt == "html") {
            res.status = 502;
            return res.set_content("<html>bad gateway</html>", "text/html");
        }
        if (rt == "unauthorized") {
            // A refusal status whose body still names a token is no refresh.
            res.status = 401;
            return res.set_content(R"({"access_token":"stale","error":"invalid_token"})", "application/json");
        }
        // Reached by tokens without a case above, such as "other". The expected text shows that
        // the description is trimmed and preferred to the error code; "unauthorized" has no
        // description and falls back to its code.
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"  The refresh token is invalid.  "})",
                        "application/json");
    });
    svc.start();
    HeadlessHost host;
    // A refused refresh is still a successful command, so r.ok must hold for the failure rows too.
    // The base address ends in a slash, which must not double in the path: /gl/ leads to
    // /gl/oauth/token.
    auto refresh = [&](const std::string& platform, const std::string& token, bool relay = false) {
        json req = {{"platform", platform}, {"client_id", "cid"}, {"client_secret", ""}, {"refresh_token", token},
                    {"base_url", svc.url("/gl/")}, {"relay", relay}};
        auto r = host.call("oauth_refresh", json{{"req", req}}.dump());
        EXPECT_TRUE(r.ok) << r.value;
        return json::parse(r.value, nullptr, false);
    };
    EXPECT_EQ(refresh("GitLab", " r-old "),
              json({{"success", true}, {"access_token", "a-new"}, {"refresh_token", "r-new"}, {"expires_in", 7200}}));
    // The empty client secret is left out of the form altogether.
    EXPECT_EQ(last_body,
              "client_id=cid&refresh_token=r-old&grant_type=refresh_token&redirect_uri=http%3A%2F%2F127.0.0.1%3A9876%2Fcallback");
    // With relay set, the redirect address named in the form is the public one and not the
    // loopback listener's.
    refresh("gitlab", "r-old", true);
    EXPECT_NE(last_body.find("redirect_uri=https%3A%2F%2Flarchbow.app%2Foauth%2Fcallback"), std::string::npos);

    // The github row uses a token the endpoint would accept, so its error can only come from the
    // platform check.
    const std::pair<std::pair<const char*, const char*>, const char*> failures[] = {
        {{"gitlab", "other"}, "The refresh token is invalid."},
        {{"gitlab", "unauthorized"}, "invalid_token"},
        {{"gitlab", "html"}, "token refresh JSON (HTTP 502 Bad Gateway): the answer is not JSON"},
        {{"gitlab", "  "}, "refresh_token is required"},
        {{"github", "r-old"}, "Token refresh not supported for platform: github"},
    };
    for (const auto& [in, text] : failures) {
        EXPECT_EQ(refresh(in.first, in.second), json({{"success", false}, {"error", text}})) << in.second;
    }
}

}  // namespace
}  // namespace lb
