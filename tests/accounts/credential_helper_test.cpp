#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/app/headless_host.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The global configuration lives in a temporary HOME of this test alone.
class CredentialHelper : public ::testing::Test {
  protected:
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv xdg{"XDG_CONFIG_HOME", ""};
    ScopedEnv global{"GIT_CONFIG_GLOBAL", ""};
    ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
    HeadlessHost host;

    std::string config_text() {
        std::ifstream in(home.path() / ".gitconfig");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    CallResult set(const std::string& helper) {
        return host.call("git_credential_helper_set", R"({"req":{"helper":)" + nlohmann::json(helper).dump() + "}}");
    }
};

TEST_F(CredentialHelper, ReadsSetsAndUnsets) {
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":""})");
    const std::pair<const char*, const char*> cases[] = {
        {"manager", "manager"}, {"manager-core", "manager-core"}, {"store", "store"},
        {"cache", "cache"},     {"  my_helper.v2\t", "my_helper.v2"},
    };
    for (auto [v, stored] : cases) {
        auto r = set(v);
        ASSERT_TRUE(r.ok) << v << ": " << r.value;
        EXPECT_EQ(r.value, "null");
        auto expected = nlohmann::json{{"helper", stored}}.dump();
        EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, expected) << v;
    }
    auto gone = set("   ");
    EXPECT_TRUE(gone.ok);
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":""})");
    // Unsetting what is not there still succeeds.
    EXPECT_TRUE(set("").ok);
}

TEST_F(CredentialHelper, RefusesAnythingButAPlainNameWithoutRunningGit) {
    ASSERT_TRUE(set("manager").ok);
    auto before = config_text();
    for (const char* v : {"store --file /tmp/x", "-c", "--global", "/usr/bin/helper", "C:\\helper", "!sh -c id",
                          "a;b", "a:b", "h\u00e9lper", "a\nb"}) {
        auto r = set(v);
        EXPECT_FALSE(r.ok) << v;
        EXPECT_EQ(r.value, "invalid credential.helper value") << v;
    }
    // A NUL is one more character outside a name, whose refusal says the same.
    for (const std::string& v : {std::string("store\0x", 7), std::string(1, '\0')}) {
        auto r = set(v);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, "invalid credential.helper value");
    }
    EXPECT_EQ(config_text(), before);
}

// Git refuses to change a configuration file that another Git is writing: a removal it refused is a
// failure, with Git's words, and the helper stays as it was.
TEST_F(CredentialHelper, ARemovalGitRefusedFails) {
    ASSERT_TRUE(set("manager").ok);
    const auto before = config_text();
    const auto lock = home.path() / ".gitconfig.lock";
    std::ofstream(lock).flush();
    for (const char* blank : {"", "  "}) {
        auto r = set(blank);
        EXPECT_FALSE(r.ok) << blank;
        EXPECT_NE(r.value.find("could not lock config file"), std::string::npos) << r.value;
    }
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":"manager"})");
    EXPECT_EQ(config_text(), before);
    std::filesystem::remove(lock);
    EXPECT_TRUE(set("").ok);
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":""})");
}

// Read as Git reads the user's configuration: a helper set in a file that it includes is the
// helper; a configuration Git can't read is a failure, in Git's words, not "no helper".
TEST_F(CredentialHelper, ReadsAsGitReads) {
    std::ofstream(home.path() / "helpers.inc") << "[credential]\n\thelper = store\n";
    std::ofstream(home.path() / ".gitconfig") << "[include]\n\tpath = helpers.inc\n";
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":"store"})");

    std::ofstream(home.path() / ".gitconfig") << "[user]\n\tname = x\n[credential\n\thelper = cache\n";
    auto r = host.call("git_credential_helper_get", "{}");
    EXPECT_FALSE(r.ok) << r.value;
    EXPECT_NE(r.value.find("bad config line 3"), std::string::npos) << r.value;
    EXPECT_EQ(set("manager").value, r.value);
}

// A trace of the user's into Git's standard output, named by the configuration or by a variable,
// is no part of the helper read.
TEST_F(CredentialHelper, TracesOfTheUserStayOutOfTheHelperRead) {
    std::ofstream(home.path() / ".gitconfig")
        << "[credential]\n\thelper = store\n[trace2]\n\tnormalTarget = /dev/stdout\n"
           "\tperfTarget = /proc/self/fd/1\n\teventTarget = /dev/fd/1\n";
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":"store"})");
    ScopedEnv trace{"GIT_TRACE", "/dev/stdout"};
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":"store"})");
}

TEST_F(CredentialHelper, GitThatCannotStartFailsTheSetAndReadsEmpty) {
    ScopedEnv git{"LARCHBOW_GIT_PATH", ""};
    ScopedEnv path{"PATH", home.path().string()};
    auto r = set("manager");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.value.starts_with("git spawn failed: ")) << r.value;
    EXPECT_EQ(host.call("git_credential_helper_get", "{}").value, R"({"helper":""})");
}

TEST_F(CredentialHelper, AnswersThroughTheHeadlessProgram) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    EXPECT_EQ(app.call_req("git_credential_helper_set", {{"helper", "cache"}})["ok"], nullptr);
    EXPECT_EQ(app.call("git_credential_helper_get", nlohmann::json::object())["ok"], nlohmann::json({{"helper", "cache"}}));
    EXPECT_EQ(app.call_req("git_credential_helper_set", {{"helper", "!evil"}})["err"], "invalid credential.helper value");
    auto cancel = app.call("oauth_cancel", nlohmann::json::object());
    EXPECT_TRUE(cancel.contains("ok") && cancel["ok"].is_null()) << cancel.dump();
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
