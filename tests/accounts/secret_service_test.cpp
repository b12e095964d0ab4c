// The credential commands on a real Secret Service: a gnome-keyring started unlocked on the test's
// session bus (scripts/test runs the suite inside dbus-run-session). Without a session bus or the
// keyring program the tests are skipped.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "src/git/process/program_run.h"
#include "src/platform/secret_store.h"
#include "tests/accounts/test_keyring.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SecretService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = test::start_keyring(lock_fd); !why.empty()) GTEST_SKIP() << why;
        account = "test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (app.running()) app.call_req("credential_delete", {{"account_id", account}});
        if (lock_fd >= 0) ::close(lock_fd);
    }
    int lock_fd = -1;
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::HeadlessProgram app;
    std::string account;

    json ok(std::string_view cmd, const json& req) {
        auto a = app.call_req(cmd, req);
        EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump().substr(0, 200);
        return a.contains("ok") ? a["ok"] : json();
    }
    std::string err(std::string_view cmd, const json& req) {
        auto a = app.call_req(cmd, req);
        EXPECT_TRUE(a.contains("err")) << cmd;
        return a.contains("err") ? a["err"].get<std::string>() : "";
    }
};

TEST_F(SecretService, ShortAndSplitSecretsRoundTrip) {
    ASSERT_TRUE(app.running());
    EXPECT_EQ(err("credential_get", {{"account_id", account}}),
              "keychain read failed: No matching entry found in secure storage");
    EXPECT_EQ(ok("credential_exists", {{"account_id", account}}), json({{"exists", false}}));
    const std::string tokens[] = {"  ghp_short-token \n", std::string(2500, 'k') + "\xc3\xa9", "x", std::string(64000, 'z')};
    for (const auto& t : tokens) {
        EXPECT_TRUE(ok("credential_store", {{"account_id", account}, {"token", t}}).is_null());
        auto start = t.find_first_not_of(" \n");
        auto end = t.find_last_not_of(" \n");
        EXPECT_EQ(ok("credential_get", {{"account_id", " " + account}}), t.substr(start, end - start + 1));
        EXPECT_EQ(ok("credential_exists", {{"account_id", account}}), json({{"exists", true}}));
    }
    EXPECT_TRUE(ok("credential_delete", {{"account_id", account}}).is_null());
    EXPECT_EQ(ok("credential_exists", {{"account_id", account}}), json({{"exists", false}}));
    EXPECT_TRUE(ok("credential_delete", {{"account_id", account}}).is_null());
}

TEST_F(SecretService, ShrinkingLeavesNoStalePartAndNoSecretOutsideTheKeyring) {
    ASSERT_TRUE(app.running());
    const std::string secret = "s3cret-" + std::string(4990, 'q');  // 5 parts
    ok("credential_store", {{"account_id", account}, {"token", secret}});
    auto& store = secret_service();
    ASSERT_TRUE(store.read(account + "#5").value().has_value());
    ok("credential_store", {{"account_id", account}, {"token", std::string(1500, 'r')}});
    for (int i = 3; i <= 5; ++i) EXPECT_FALSE(store.read(account + "#" + std::to_string(i)).value().has_value()) << i;
    EXPECT_EQ(store.read(account).value().value(), "larchbow-split:v1:2");

    // Nothing under HOME holds the secret (the keyring keeps its files elsewhere here).
    for (const auto& f : fs::recursive_directory_iterator(home.path())) {
        if (!f.is_regular_file()) continue;
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str().find("s3cret-"), std::string::npos) << f.path();
    }
}

TEST(SecretServiceAbsent, NoReachableServiceIsReportedWithoutFallback) {
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()};
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    auto a = app.call_req("credential_store", {{"account_id", "acct"}, {"token", "tok-123"}});
    ASSERT_TRUE(a.contains("err"));
    auto text = a["err"].get<std::string>();
    EXPECT_TRUE(text.starts_with("keychain store failed: Couldn't access platform secure storage: ")) << text;
    EXPECT_EQ(text.find("tok-123"), std::string::npos);
    a = app.call_req("credential_exists", {{"account_id", "acct"}});
    EXPECT_TRUE(a["err"].get<std::string>().starts_with("keychain probe failed: Couldn't access platform secure storage: "));
    EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace lb
