// A user's display settings for Git (signatures shown in logs, full decorations, colour, longer
// abbreviations) change nothing in the answers of the commit and history commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;

// A GnuPG home of its own with one signing key that has no passphrase; GNUPGHOME names it while
// the object lives, so the Git that the commands run signs and verifies with it.
class SigningKey {
  public:
    SigningKey() {
        // Short: the agent's socket lives inside it.
        char tmpl[] = "/tmp/lbgpg.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        home_ = tmpl;
        std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
        setenv("GNUPGHOME", home_.c_str(), 1);
        auto made = test::run(
            home_, {"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                    "--quick-generate-key", "Test User <test@example.com>", "ed25519", "sign", "never"});
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    ~SigningKey() {
        if (home_.empty()) return;
        test::run(home_, {"gpgconf", "--kill", "all"});
        unsetenv("GNUPGHOME");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

  private:
    std::filesystem::path home_;
};

constexpr const char* kUserDisplaySettings[][2] = {
    {"log.showSignature", "true"},
    {"log.decorate", "full"},
    {"color.ui", "always"},
    {"core.abbrev", "12"},
};

void set_display_settings(const test::TempRepo& repo, bool on) {
    for (const auto& [key, value] : kUserDisplaySettings) {
        if (on) {
            repo.git({"config", key, value});
        } else {
            repo.git({"config", "--unset", key});
        }
    }
}

TEST(DisplaySettings, HistoryAndCommitAnswersAreThoseOfGitsDefaults) {
    SigningKey key;
    test::RepoSession t;
    t.repo.git({"config", "user.signingKey", "test@example.com"});
    t.repo.git({"config", "commit.gpgSign", "true"});
    const auto c1 = t.repo.commit_file("f.txt", "1\n", "first");
    t.repo.commit_file("f.txt", "2\n", "second");
    ASSERT_NE(t.repo.git({"cat-file", "commit", "HEAD"}).find("gpgsig"), std::string::npos) << "signed";
    t.repo.git({"tag", "v1", c1});
    t.repo.git({"update-ref", "refs/remotes/origin/main", c1});
    t.repo.git({"branch", "topic", c1});

    const json log_req = json::object();
    const json file_req = {{"path", "f.txt"}};
    const auto log_defaults = t.ok("git_log", log_req);
    const auto file_defaults = t.ok("git_log_file", file_req);
    ASSERT_EQ(log_defaults["commits"].size(), 2u);
    ASSERT_EQ(file_defaults["commits"].size(), 2u);
    // What the settings would change, had they reached the answers.
    EXPECT_EQ(log_defaults["commits"][0]["short_sha"].get<std::string>().size(), 7u);
    EXPECT_EQ(file_defaults["commits"][1]["refs"], json::parse(R"([{"name":"v1","type":"tag"},
                  {"name":"origin/main","type":"remote_branch","remote":"origin"},
                  {"name":"topic","type":"branch"}])"));

    set_display_settings(t.repo, true);
    EXPECT_NE(t.repo.git({"log", "-1", "--format=%H"}).find("Good signature"), std::string::npos)
        << "the settings are in force for Git run directly";
    EXPECT_EQ(t.ok("git_log", log_req), log_defaults);
    EXPECT_EQ(t.ok("git_log_file", file_req), file_defaults);

    t.repo.write("f.txt", "3\n");
    t.repo.git({"add", "f.txt"});
    const auto made = t.ok("git_commit", {{"message", "third"}});
    ASSERT_NE(t.repo.git({"cat-file", "commit", "HEAD"}).find("gpgsig"), std::string::npos) << "signed";
    set_display_settings(t.repo, false);
    const auto head = t.ok("git_log", {{"max_count", 1}})["commits"][0];
    EXPECT_EQ(made["commit"], head);
    EXPECT_EQ(head["sha"], t.rev("HEAD"));
}

}  // namespace
}  // namespace lb
