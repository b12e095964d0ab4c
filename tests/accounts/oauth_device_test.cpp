// The GitHub device flow against a fake service on 127.0.0.1. Polls are at least a second apart,
// so the tests on the machine's clock take a few seconds; longer intervals pass at once on a clock
// that moves only as the flow sleeps. Nothing here measures time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "src/accounts/oauth_cancel.h"
#include "src/accounts/oauth_device.h"
#include "src/app/headless_host.h"
#include "src/net/http_client.h"
#include "tests/http/fake_service.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

struct FakeGithub {
    http_test::FakeService svc;
    std::mutex mu;
    std::deque<std::string> polls;  // the answers of the token endpoint, in order
    int poll_count = 0;
    std::vector<std::chrono::steady_clock::time_point> poll_times;  // when each poll arrived
    std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };  // what tells it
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
            poll_times.push_back(clock());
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

TEST_F(DeviceFlow, StartReadsTheCodesAndPassesTheirTimesOn) {
    auto r = call("oauth_github_device_start", {{"client_id", "cid"}});
    ASSERT_TRUE(r.ok) << r.value;
    // An interval of 0 becomes 1; a lifetime written with an exponent is no integer: 900.
    EXPECT_EQ(json::parse(r.value), json({{"device_code", "dc-1"}, {"user_code", "ABCD-1234"},
                                         {"verification_uri", "https://github.com/login/device"}, {"interval", 1},
                                         {"expires_in", 900}}));
    // Whatever times the service gives are passed on as given, however long.
    const std::pair<const char*, json> times[] = {
        {R"("interval":1000,"expires_in":7200)", {1000, 7200}},
        {R"("interval":18446744073709551615,"expires_in":99999999999)",
         {18446744073709551615u, 99999999999u}},
        {R"("interval":9223372037,"expires_in":18446744073709551615)", {9223372037u, 18446744073709551615u}},
    };
    for (const auto& [members, want] : times) {
        gh.device_answer =
            std::string(R"({"device_code":"d","user_code":"u","verification_uri":"v",)") + members + "}";
        auto a = json::parse(call("oauth_github_device_start", {{"client_id", "cid"}}).value);
        EXPECT_EQ(json({a["interval"], a["expires_in"]}), want) << members;
    }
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

// A clock that moves only when the flow sleeps: an hour of polling passes in a moment, and each
// poll is seen at the very second the flow meant it for.
class SteppedClock {
  public:
    SteppedClock() = default;
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    SteadyClock::time_point now() const { return start_ + std::chrono::nanoseconds(ns_.load()); }
    // Whole seconds from the start to `t`, or to now.
    std::int64_t seconds_to(SteadyClock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::seconds>(t - start_).count();
    }
    std::int64_t elapsed() const { return seconds_to(now()); }
    // The flow's clock; `on_sleep` runs after each step.
    DeviceClock clock(std::function<void()> on_sleep = [] {}) {
        return {[this] { return now(); },
                [this, on_sleep](SteadyClock::duration d) {
                    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
                    on_sleep();
                }};
    }

  private:
    SteadyClock::time_point start_ = SteadyClock::now();
    std::atomic<std::int64_t> ns_{0};
};

TEST_F(DeviceFlow, PollsAtTheIntervalAskedForUntilTheCodesLapse) {
    const json expired = {{"success", false}, {"error", "The code expired. Start again to get a new one."}};
    const json signed_in = {
        {"success", true}, {"token", "dev-token"}, {"username", "octo"}, {"email", "o@x.test"}};
    const std::string pending = R"({"error":"authorization_pending"})";
    const std::string slow = R"({"error":"slow_down"})";
    const std::string approved = R"({"access_token":"dev-token"})";
    const struct {
        std::uint64_t interval, expires_in;
        std::deque<std::string> answers;  // then pending for ever
        std::vector<std::int64_t> polls;  // seconds after the start
        std::int64_t ends;                // seconds after the start
        json answer;
    } cases[] = {
        // Polled every 1000 s for as long as the codes hold, the last poll due at their lifetime's
        // end; the next is not sent.
        {1000, 7200, {}, {1000, 2000, 3000, 4000, 5000, 6000, 7000}, 8000, expired},
        {1000, 7000, {}, {1000, 2000, 3000, 4000, 5000, 6000, 7000}, 8000, expired},
        // Each slow_down adds 5 s, past any interval.
        {1000, 7200, {pending, slow, pending, approved}, {1000, 2000, 3005, 4010}, 4010, signed_in},
        {598, 7200, {slow, slow, approved}, {598, 1201, 1809}, 1809, signed_in},
        // An interval of 0 polls every second; a lifetime of 0 lets no poll out.
        {0, 3, {}, {1, 2, 3}, 4, expired},
        {0, 0, {}, {}, 1, expired},
        {5000, 4000, {}, {}, 5000, expired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval) + ", lifetime " + std::to_string(c.expires_in));
        SteppedClock time;
        {
            std::lock_guard lock(gh.mu);
            gh.polls = c.answers;
            gh.poll_times.clear();
            gh.clock = [&time] { return time.now(); };
        }
        auto r = run_device_finish({" cid ", "dc-1", c.interval, c.expires_in}, time.clock());
        EXPECT_EQ(json::parse(encode(r)), c.answer);
        EXPECT_EQ(time.elapsed(), c.ends);
        std::lock_guard lock(gh.mu);
        std::vector<std::int64_t> polls;
        for (auto t : gh.poll_times) polls.push_back(time.seconds_to(t));
        EXPECT_EQ(polls, c.polls);
        gh.clock = [] { return SteadyClock::now(); };
    }
}

// Times too long for the clock to hold neither wrap round into a poll now nor end the wait: the
// first poll stays out of reach, and cancelling (or any later sign-in) ends the flow.
TEST_F(DeviceFlow, TimesBeyondTheClockWaitUntilCancelled) {
    const std::uint64_t huge[] = {18446744073709551615u, 9223372036854775808u, 9223372036854775807u,
                                  9223372037u, 9223372036u};
    for (auto interval : huge) {
        for (auto expires_in : {std::uint64_t{900}, interval}) {
            SCOPED_TRACE("interval " + std::to_string(interval) + ", lifetime " + std::to_string(expires_in));
            SteppedClock time;
            // A poll, which should never come, ends the flow.
            const int polled = [this] {
                std::lock_guard lock(gh.mu);
                gh.polls = {R"({"error":"access_denied"})"};
                return gh.poll_count;
            }();
            int steps = 0;
            // Cancelled once an hour has passed on the flow's clock.
            auto clock = time.clock([&steps] {
                if (++steps == 36000) {
                    EXPECT_TRUE(cancel_oauth_flow());
                }
            });
            auto r = run_device_finish({"cid", "dc-1", interval, expires_in}, clock);
            EXPECT_EQ(json::parse(encode(r)), json({{"success", false}, {"error", "OAuth cancelled"}}));
            EXPECT_EQ(time.elapsed(), 3600);
            std::lock_guard lock(gh.mu);
            EXPECT_EQ(gh.poll_count, polled);
        }
    }
}

}  // namespace
}  // namespace lb
