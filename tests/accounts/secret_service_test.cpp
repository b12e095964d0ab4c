// The credential commands on a real Secret Service: a gnome-keyring started unlocked on the test's
// session bus (scripts/test runs the suite inside dbus-run-session). Without a session bus or the
// keyring program the tests are skipped.
#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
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
#include <vector>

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
        if (app.running()) {
            for (const auto& a : others) app.call_req("credential_delete", {{"account_id", a}});
            app.call_req("credential_delete", {{"account_id", account}});
        }
        if (lock_fd >= 0) ::close(lock_fd);
    }
    int lock_fd = -1;
    std::vector<std::string> others;  // further accounts the test stores under
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::HeadlessProgram app;
    std::string account;

    json ok(std::string_view cmd, const json& req) {
        auto a = app.call_req(cmd, req);
        EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump().substr(0, 200);
        return a.contains("ok") ? a["ok"] : json();
    }
    void store(const std::string& a, const std::string& token) {
        EXPECT_TRUE(ok("credential_store", {{"account_id", a}, {"token", token}}).is_null()) << a;
    }
    // The secret, or the failure's text.
    std::string get(const std::string& a) {
        auto answer = app.call_req("credential_get", {{"account_id", a}});
        return answer.contains("ok") ? answer["ok"].get<std::string>() : answer.value("err", "");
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
    const std::string tokens[] = {"  ghp_short-token \n", std::string(2500, 'k') + "\xc3\xa9", "x",
                                  std::string(64000, 'z')};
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
    auto& service = secret_service();
    ASSERT_TRUE(service.read({account, 5}, Marking::marked).value().has_value());
    ok("credential_store", {{"account_id", account}, {"token", std::string(1500, 'r')}});
    for (int i = 3; i <= 5; ++i)
        EXPECT_FALSE(service.read({account, std::uint64_t(i)}, Marking::any).value().has_value()) << i;
    EXPECT_EQ(service.read({account, 0}, Marking::marked).value().value().value, "larchbow-split:v1:2");

    // Nothing under HOME holds the secret (the keyring keeps its files elsewhere here).
    for (const auto& f : fs::recursive_directory_iterator(home.path())) {
        if (!f.is_regular_file()) continue;
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str().find("s3cret-"), std::string::npos) << f.path();
    }
}

// Entries of an account and those of an account named like one of its parts stay apart on the
// service.
TEST_F(SecretService, AccountsNamedLikePartsStayApart) {
    ASSERT_TRUE(app.running());
    const std::string long3 = std::string(2500, 'L');
    for (const char* suffix : {"#1", "#2"}) others.push_back(account + suffix);
    store(account + "#1", "own-1");
    store(account, "short");
    EXPECT_EQ(get(account + "#1"), "own-1");
    ok("credential_delete", {{"account_id", account}});
    EXPECT_EQ(get(account + "#1"), "own-1");
    store(account + "#2", "own-2");
    store(account, long3);
    EXPECT_EQ(get(account), long3);
    EXPECT_EQ(get(account + "#2"), "own-2");
    ok("credential_delete", {{"account_id", account + "#2"}});
    EXPECT_EQ(get(account), long3);
    EXPECT_EQ(get(account + "#1"), "own-1");
}

// A secret holding NUL characters comes back whole; an account id holding one never reaches the
// account named by the text before it.
TEST_F(SecretService, NulCharacters) {
    ASSERT_TRUE(app.running());
    // In a whole secret and across the cut between two parts.
    const std::string with_nul[] = {std::string("a\0b", 3),
                                    std::string(999, 'x') + std::string(1, '\0') + "yz"};
    for (const auto& t : with_nul) {
        store(account, t);
        EXPECT_EQ(get(account), t);
    }
    store(account, "mine");
    // An account id is a name: cut at its NUL it would be another account's. Refused as the request
    // is decoded, as every name is.
    auto a = app.call_req("credential_store",
                          {{"account_id", account + std::string(1, '\0') + "x"}, {"token", "theirs"}});
    EXPECT_EQ(a.value("err", ""), "argument must not contain NUL");
    // The storage refuses one too, whoever asks.
    auto written = secret_service().write({account + std::string(1, '\0') + "x", 0}, "theirs");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "Attribute account is invalid: it holds a NUL character");
    EXPECT_EQ(get(account), "mine");
}

// An item as written before items said whether they are an account's own entry or a part.
void write_unmarked(const std::string& name, const std::string& value) {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.larchbow.app.Credential";
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    GError* e = nullptr;
    secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "unmarked", value.c_str(), nullptr, &e,
                               "service", "com.larchbow.app", "account", name.c_str(), nullptr);
    EXPECT_EQ(e, nullptr) << e->message;
    g_clear_error(&e);
}

TEST_F(SecretService, ItemsWrittenBeforeMarkingReadBackAndAreNeverTakenForParts) {
    ASSERT_TRUE(app.running());
    const std::string old_split = account + "-s";
    others = {account + "#1", old_split, old_split + "#1", old_split + "#2"};
    write_unmarked(account, "old");
    write_unmarked(account + "#1", "own-1");
    write_unmarked(old_split, "larchbow-split:v1:2");
    write_unmarked(old_split + "#1", "p1");
    write_unmarked(old_split + "#2", "p2");
    EXPECT_EQ(get(account), "old");
    EXPECT_EQ(get(old_split), "p1p2");

    const std::string long3(2500, 'L');
    for (const std::string& t : {long3, std::string("short")}) {
        store(account, t);
        EXPECT_EQ(get(account), t);
        EXPECT_EQ(get(account + "#1"), "own-1");
    }
    auto& service = secret_service();
    EXPECT_FALSE(service.read({account, 0}, Marking::unmarked).value().has_value());
    ok("credential_delete", {{"account_id", account}});
    EXPECT_EQ(ok("credential_exists", {{"account_id", account}}), json({{"exists", false}}));
    EXPECT_EQ(get(account + "#1"), "own-1");

    // The new account named like the old split secret's part leaves that part.
    store(old_split + "#1", "mine");
    EXPECT_EQ(get(old_split + "#1"), "mine");
    ok("credential_delete", {{"account_id", old_split + "#1"}});
    EXPECT_EQ(get(old_split), "p1p2");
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
    EXPECT_TRUE(a["err"].get<std::string>().starts_with(
        "keychain probe failed: Couldn't access platform secure storage: "));
    EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace lb
