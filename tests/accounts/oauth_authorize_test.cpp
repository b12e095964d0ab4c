// Bitbucket and Atlassian authorization through the relay. The stand-in xdg-open plays the hosted
// callback page: it reads the state from the authorization URL and calls the listener on the
// state's port. Nothing but 127.0.0.1 is contacted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/app/headless_host.h"
#include "src/platform/headless/headless_shell.h"
#include "tests/accounts/port_turn.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Authorize : public ::testing::Test {
  protected:
    // `extra` is appended to the relayed query; `state_suffix` changes the state sent back.
    // `stray`, when set, is a query the page sends to the listener first, its answer kept in the
    // file "stray".
    void opener(const std::string& extra, const std::string& state_suffix = "",
                const std::string& stray = "") {
        auto path = bin.path() / "xdg-open";
        std::ofstream(path)
            << "#!/bin/sh\n"
               "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
               "port=${state%%.*}\n"
               "(\n"
            << (stray.empty() ? ""
                              : "curl -s --noproxy '*' --max-time 20 \"http://127.0.0.1:$port/callback?" +
                                    stray + "\" > '" + (bin.path() / "stray").string() + "'\n")
            << "curl -s --noproxy '*' --max-time 20 "
               "\"http://127.0.0.1:$port/callback?code=the-code&state=$state"
            << state_suffix << extra << "\" >/dev/null 2>&1\n) &\nexit 0\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    test::PortTurn turn;
    test::TempDir bin;
    test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::string(std::getenv("PATH"))};
    HeadlessHost host;

    CallResult call(const char* cmd, const std::string& client_id) {
        return host.call(cmd, json{{"req", {{"client_id", client_id}}}}.dump());
    }
};

TEST_F(Authorize, ReturnsCodeAndRelayRedirect) {
    opener("");
    for (const char* cmd : {"oauth_bitbucket_authorize", "oauth_atlassian_authorize"}) {
        auto r = call(cmd, " cid ");
        ASSERT_TRUE(r.ok) << cmd << ": " << r.value;
        EXPECT_EQ(json::parse(r.value), json({{"code", "the-code"}, {"redirect_uri", "https://larchbow.app/oauth/callback"}}));
    }
    // Only the Atlassian link is announced, before the browser opens.
    int announced = 0;
    for (const auto& [event, payload] : host.shell().recorded_events()) {
        if (event != "oauth-authorize-url") continue;
        ++announced;
        auto url = json::parse(payload).get<std::string>();
        EXPECT_TRUE(url.starts_with("https://auth.atlassian.com/authorize?audience=api.atlassian.com&client_id=cid&"));
        EXPECT_NE(url.find("&redirect_uri=https%3A%2F%2Flarchbow.app%2Foauth%2Fcallback&state="), std::string::npos);
    }
    EXPECT_EQ(announced, 1);
}

TEST_F(Authorize, ACallbackOfAnotherSignInIsAnsweredAndTheWaitGoesOn) {
    opener("", "", "code=evil&state=49876.0123");
    auto r = call("oauth_bitbucket_authorize", "cid");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(json::parse(r.value),
              json({{"code", "the-code"}, {"redirect_uri", "https://larchbow.app/oauth/callback"}}));
    std::ifstream in(bin.path() / "stray");
    std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(answer, "This is not the sign-in Larchbow is waiting for.\n");
}

TEST_F(Authorize, FailureTexts) {
    EXPECT_EQ(call("oauth_bitbucket_authorize", "  ").value, "OAuth client_id is required");
    {
        // Another state ends nothing: with none of its own in the time limit, the wait ends.
        test::ScopedEnv limit{"LARCHBOW_TEST_OAUTH_WAIT_MS", "300"};
        opener("", "x");
        EXPECT_EQ(call("oauth_bitbucket_authorize", "cid").value, "OAuth timed out or callback missing code");
    }
    opener("&error=access_denied");
    EXPECT_EQ(call("oauth_atlassian_authorize", "cid").value, "Authorization denied: access_denied");
    auto failing = bin.path() / "xdg-open";
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    EXPECT_EQ(call("oauth_bitbucket_authorize", "cid").value, "Failed to open browser: xdg-open exited with status 3");
}

}  // namespace
}  // namespace lb
