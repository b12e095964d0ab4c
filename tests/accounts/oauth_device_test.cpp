// The GitHub device flow against a fake service on 127.0.0.1. Polls are at least a second apart,
// so these tests take a few seconds; nothing here measures time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "src/accounts/oauth_cancel.h"
#include "src/app/headless_host.h"
#include "src/net/http_client.h"
#include "tests/http/fake_service.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using nlohmann::json;

struct FakeGithub {
    http_test::FakeService svc;
    std::mutex mu;
    std::deque<std::string> polls;  // the answers of the token endpoint, in order
    int poll_count = 0;
    std::vector<std::chrono::steady_clock::time_point> poll_times;  // when each poll arrived
    std::string device_answer =
        R"({"device_code":" dc-1 ","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device","interval":0,"expires_in":1e3})";

    FakeGithub() {
        svc.srv().Post("/login/device/code", [this](const httplib::Request& req, httplib::Response& res) {
            EXPECT_EQ(req.get_param_value("scope"), "repo read:org user:email write:public_key");
            res.set_content(device_answer, "application/json");
        });
        svc.srv().Post("/login/oauth/access_token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            ++poll_count;
            poll_times.push_back(std::chrono::steady_clock::now());
            EXPECT_EQ(req.get_param_value("grant_type"), "urn:ietf:params:oauth:grant-type:device_code");
            EXPECT_EQ(req.get_param_value("device_code"), "dc-1");
            auto next = polls.empty() ? std::string(R"({"error":"authorization_pending"})") : polls.front();
            if (!polls.empty()) polls.pop_front();
            res.set_content(next, "application/json");
        });
        svc.srv().Get("/api/v3/user", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer dev-token") res.status = 401;
            res.set_content(R"({"login":"octo","email":"o@x.test"})", "application/json");
        });
        svc.start();
    }
};

class DeviceFlow : public ::testing::Test {
  protected:
    void SetUp() override { set_loopback_only(true); }
    FakeGithub gh;
    test::ScopedEnv root{"LARCHBOW_TEST_GITHUB_DEVICE_ROOT", gh.svc.origin()};
    HeadlessHost host;

    CallResult call(const char* cmd, const json& req) { return host.call(cmd, json{{"req", req}}.dump()); }
    json finish(std::uint64_t expires_in = 900) {
        auto r = call("oauth_github_device_finish",
                      {{"client_id", " cid "}, {"device_code", "dc-1"}, {"interval", 0}, {"expires_in", expires_in}});
        EXPECT_TRUE(r.ok) << r.value;
        return json::parse(r.value, nullptr, false);
    }
};

TEST_F(DeviceFlow, StartReadsAndClampsTheCodes) {
    auto r = call("oauth_github_device_start", {{"client_id", "cid"}});
    ASSERT_TRUE(r.ok) << r.value;
    // An interval of 0 becomes 1; a lifetime written with an exponent is no integer: 900.
    EXPECT_EQ(json::parse(r.value), json({{"device_code", "dc-1"}, {"user_code", "ABCD-1234"},
                                         {"verification_uri", "https://github.com/login/device"}, {"interval", 1},
                                         {"expires_in", 900}}));
    gh.device_answer = R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":18446744073709551615,"expires_in":99999999999})";
    EXPECT_EQ(json::parse(call("oauth_github_device_start", {{"client_id", "cid"}}).value)["interval"], 600);
    gh.device_answer = R"({"error":"unauthorized_client","error_description":" Bad client. "})";
    EXPECT_EQ(call("oauth_github_device_start", {{"client_id", "cid"}}).value, "Bad client.");
    EXPECT_EQ(call("oauth_github_device_start", {{"client_id", "  "}}).value, "GitHub client_id is required");
}

TEST_F(DeviceFlow, PollsUntilApprovedThenLooksUpTheAccount) {
    gh.polls = {R"({"error":"authorization_pending"})", R"({"access_token":" dev-token ","token_type":"bearer"})"};
    EXPECT_EQ(finish(), json({{"success", true}, {"token", "dev-token"}, {"username", "octo"}, {"email", "o@x.test"}}));
    EXPECT_EQ(gh.poll_count, 2);
}

TEST_F(DeviceFlow, EndsOnDenialExpiryAndOtherErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"error":"access_denied"})", "Access was denied on GitHub."},
        {R"({"error":"expired_token"})", "The code expired. Start again to get a new one."},
        {R"({"error":"incorrect_client_credentials","error_description":"Wrong id."})", "Wrong id."},
        {R"({"error":"Authorization_Pending"})", "Authorization_Pending"},
        {R"([])", "GitHub sign-in failed"},
    };
    for (const auto& [answer, text] : cases) {
        gh.polls = {answer};
        EXPECT_EQ(finish(), json({{"success", false}, {"error", text}})) << answer;
    }
    // A lifetime of 0 has passed before the first poll: nothing is sent.
    int before = gh.poll_count;
    EXPECT_EQ(finish(0), json({{"success", false}, {"error", "The code expired. Start again to get a new one."}}));
    EXPECT_EQ(gh.poll_count, before);
}

TEST_F(DeviceFlow, SlowDownAddsFiveSecondsToTheInterval) {
    // The interval of 0 polls every second; after "slow_down" the next poll waits six.
    gh.polls = {R"({"error":"authorization_pending"})", R"({"error":"slow_down"})",
                R"({"access_token":"dev-token"})"};
    EXPECT_EQ(finish()["success"], true);
    std::lock_guard lock(gh.mu);
    ASSERT_EQ(gh.poll_times.size(), 3u);
    auto pending_gap = gh.poll_times[1] - gh.poll_times[0];
    auto slowed_gap = gh.poll_times[2] - gh.poll_times[1];
    // The flow never polls early, so these lower bounds hold on any machine, however loaded.
    EXPECT_GE(pending_gap, std::chrono::seconds(1));
    EXPECT_GE(slowed_gap, std::chrono::seconds(6));
}

TEST_F(DeviceFlow, SlowDownWidensTheIntervalAndCancelEndsTheWait) {
    gh.polls = {R"({"error":"slow_down"})"};
    auto done = std::async(std::launch::async, [this] { return finish(); });
    // Once the slow-down answer has arrived the flow waits six seconds; cancel it in that wait.
    while (true) {
        {
            std::lock_guard lock(gh.mu);
            if (gh.poll_count >= 1) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(cancel_oauth_flow());
    EXPECT_EQ(done.get(), json({{"success", false}, {"error", "OAuth cancelled"}}));
    EXPECT_EQ(gh.poll_count, 1);
}

}  // namespace
}  // namespace lb
