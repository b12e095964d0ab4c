// Waiting for the network holds no worker of the command pool: Git commands answer while many
// fetches wait on a slow service.
#include <gtest/gtest.h>

#include "src/net/http_client.h"
#include "tests/http/fake_service.h"
#include "tests/support/host_helpers.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

// Every test of this program talks to 127.0.0.1 only; anything else is refused as it connects.
class LoopbackOnly : public ::testing::Environment {
  public:
    void SetUp() override { set_loopback_only(true); }
};
[[maybe_unused]] const auto* const kLoopbackOnly = ::testing::AddGlobalTestEnvironment(new LoopbackOnly);

TEST(FetchConcurrency, GitAnswersWhileFiftyFetchesWait) {
    http_test::FakeService svc;
    svc.srv().new_task_queue = [] { return new httplib::ThreadPool(64); };
    svc.srv().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        svc.hold();
        res.set_content("done", "text/plain");
    });
    svc.start();

    test::RepoSession s;
    constexpr int kFetches = 50;
    int answered = 0, ok = 0;
    const std::string args =
        nlohmann::json{{"req", {{"url", svc.url("/slow")}, {"timeout_ms", 60000}}}}.dump();
    for (int i = 0; i < kFetches; ++i) {
        s.host.submit("http_fetch", args, "main", [&](CallResult r) {
            ++answered;
            if (r.ok && nlohmann::json::parse(r.value)["body"] == "done") ++ok;
        });
    }
    ASSERT_TRUE(test::pump_until(s.host, [&] { return svc.held() == kFetches; }));
    s.ok("git_status");
    EXPECT_EQ(answered, 0);
    svc.release();
    ASSERT_TRUE(test::pump_until(s.host, [&] { return answered == kFetches; }));
    EXPECT_EQ(ok, kFetches);
}

}  // namespace
}  // namespace lb
