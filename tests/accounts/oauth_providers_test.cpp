/*
 * Pins the exact strings the OAuth helpers produce, and how one sign-in supersedes or cancels
 * another. Expected URLs and error texts are written out in full, so a change in parameter order,
 * escaping or wording fails here. Endpoint lookup gives either a set of URLs or an error text, and
 * the GitHub and GitLab sets are what build_authorize_url starts from. The cancellation test
 * relies on state shared between register_oauth_flow and the oauth_cancel command, so its steps
 * depend on their order.
 */
#include <gtest/gtest.h>

#include <set>

#include "src/accounts/oauth_cancel.h"
#include "src/accounts/oauth_providers.h"
#include "src/app/headless_host.h"

namespace lb {
namespace {

TEST(OAuthProviders, EndpointSets) {
    struct Case {
        const char* platform;
        // No value asks for the platform's public service.
        std::optional<std::string> base;
        const char* authorize;
        const char* token;
        const char* user;
        // Stays empty for GitLab, which gets no separate address for emails.
        std::optional<std::string> emails;
    };
    const Case cases[] = {
        {"github", std::nullopt, "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
         "https://api.github.com/user", "https://api.github.com/user/emails"},
        {"github", "  \t", "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
         "https://api.github.com/user", "https://api.github.com/user/emails"},
        {"github", "https://GITHUB.COM/", "https://github.com/login/oauth/authorize",
         "https://github.com/login/oauth/access_token", "https://api.github.com/user", "https://api.github.com/user/emails"},
        {"github", "https://git.example.test/", "https://git.example.test/login/oauth/authorize",
         "https://git.example.test/login/oauth/access_token", "https://git.example.test/api/v3/user",
         "https://git.example.test/api/v3/user/emails"},
        {"gitlab", "https://example.test/gitlab///", "https://example.test/gitlab/oauth/authorize",
         "https://example.test/gitlab/oauth/token", "https://example.test/gitlab/api/v4/user", std::nullopt},
        {"gitlab", "http://LocalHost:8080", "http://localhost:8080/oauth/authorize", "http://localhost:8080/oauth/token",
         "http://localhost:8080/api/v4/user", std::nullopt},
        {"gitlab", "http://127.0.0.1:9/", "http://127.0.0.1:9/oauth/authorize", "http://127.0.0.1:9/oauth/token",
         "http://127.0.0.1:9/api/v4/user", std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = oauth_provider_endpoints(c.platform, c.base);
        // Has to stop the test on failure, because the lines below dereference the result.
        ASSERT_TRUE(e) << c.base.value_or("-") << ": " << e.error().text;
        EXPECT_EQ(e->authorize_url, c.authorize);
        EXPECT_EQ(e->token_url, c.token);
        EXPECT_EQ(e->user_url, c.user);
        EXPECT_EQ(e->emails_url, c.emails);
    }
}

TEST(OAuthProviders, RefusedBaseUrlsAndPlatforms) {
    // Platform names must already be lower case at this level. Plain http to a host that is not
    // loopback is refused, as are user info and even an empty query or fragment. An address with
    // no scheme fails earlier, while it is parsed, and so has a text of its own.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"bitbucket", ""}, "OAuth not supported for platform: bitbucket"},
        {{"GitHub", ""}, "OAuth not supported for platform: GitHub"},
        {{"gitlab", "http://example.test"}, "Invalid OAuth base URL"},
        {{"gitlab", "https://user@example.test"}, "Invalid OAuth base URL"},
        {{"gitlab", "https://user:pw@example.test"}, "Invalid OAuth base URL"},
        {{"gitlab", "https://example.test/?"}, "Invalid OAuth base URL"},
        {{"gitlab", "https://example.test/#"}, "Invalid OAuth base URL"},
        {{"gitlab", "ftp://example.test"}, "Invalid OAuth base URL"},
        {{"gitlab", "example.test"}, "Invalid URL: relative URL without a base"},
    };
    for (const auto& [in, text] : cases) {
        auto e = oauth_provider_endpoints(in.first, std::string(in.second));
        ASSERT_FALSE(e) << in.second;
        EXPECT_EQ(e.error().text, text) << in.second;
    }
}

TEST(OAuthProviders, AuthorizationUrls) {
    auto gh = oauth_provider_endpoints("github", std::nullopt);
    // The characters . _ - ~ in the client id pass through unescaped, while : / and , in the other
    // values become %3A, %2F and %2C.
    EXPECT_EQ(build_authorize_url(*gh, "Iv1.abc_-~", "http://127.0.0.1:9876/callback", "st", "ch"),
              "https://github.com/login/oauth/authorize?client_id=Iv1.abc_-~&response_type=code"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9876%2Fcallback"
              "&scope=repo%2Cread%3Aorg%2Cuser%3Aemail%2Cwrite%3Apublic_key&state=st&code_challenge=ch"
              "&code_challenge_method=S256");
    auto gl = oauth_provider_endpoints("gitlab", std::nullopt);
    // The & on both sides makes this match the whole scope value, with its space written as %20
    // and not +.
    EXPECT_NE(build_authorize_url(*gl, "id", "r", "s", "c").find("&scope=api%20read_user&"), std::string::npos);
    // This address carries no scope and no PKCE challenge.
    EXPECT_EQ(build_bitbucket_authorize_url("a b", "r/x", "s"),
              "https://bitbucket.org/site/oauth2/authorize?client_id=a%20b&response_type=code&redirect_uri=r%2Fx&state=s");
    auto atl = build_atlassian_authorize_url("id", "r", "s");
    // Only the two ends are pinned, so scopes in the middle can change without failing the test.
    EXPECT_TRUE(atl.starts_with("https://auth.atlassian.com/authorize?audience=api.atlassian.com&client_id=id&scope="
                                "read%3Ajira-work%20write%3Ajira-work%20"));
    EXPECT_TRUE(atl.ends_with("offline_access&redirect_uri=r&state=s&response_type=code&prompt=consent"));
}

TEST(OAuthProviders, PkceAndState) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto v = pkce_verifier();
        // 32 bytes are 256 bits, which at 6 bits a character take 43 base64url characters without
        // padding. That is also the shortest verifier RFC 7636 allows.
        EXPECT_EQ(v.size(), 43u);
        EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(v);
        auto s = random_hex_state();
        EXPECT_EQ(s.size(), 32u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // A repeated verifier would collapse in the set and leave fewer than four.
    EXPECT_EQ(seen.size(), 4u);
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthCancel, NewestSignInIsCancelledAndANewOneSupersedesTheOld) {
    HeadlessHost host;
    EXPECT_EQ(host.call("oauth_cancel", "{}").value, "null");  // nothing registered
    auto first = register_oauth_flow();
    // Registering is enough to cancel the flow registered before it; no command is needed.
    auto second = register_oauth_flow();
    EXPECT_TRUE(first->cancelled());
    EXPECT_FALSE(second->cancelled());
    // The command takes no id, so it can only act on the flow registered last.
    auto r = host.call("oauth_cancel", "{}");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, "null");
    EXPECT_TRUE(second->cancelled());
    // An earlier cancellation must not carry over to a flow registered after it.
    auto third = register_oauth_flow();
    EXPECT_FALSE(third->cancelled());
}

}  // namespace
}  // namespace lb
