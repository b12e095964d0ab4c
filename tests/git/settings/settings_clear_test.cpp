// Settings cleared or switched off through the dispatcher: a clear that Git refused is reported, a
// clear leaves no value of the key behind, and signing switched off for a repository stays off
// whatever the user's own configuration says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/git/settings/settings_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
using settings_test::ScopedEnv;
using settings_test::write_file;
using test::RepoSession;
namespace fs = std::filesystem;

// Every value of `key` in the repository's own configuration, one a line.
std::string local_values(const test::TempRepo& repo, const std::string& key) {
    return repo.git_result({"config", "--local", "--get-all", key}).out;
}

struct ClearCase {
    const char* name;
    std::string key;
    std::string value;
    std::function<CallResult(RepoSession&)> clear;
    // What clearing leaves: nothing, or the value that takes its place.
    std::string left;
};

std::vector<ClearCase> clear_cases() {
    return {
        {"hooks path", "core.hooksPath", "hooks",
         [](RepoSession& s) {
             return s.call("git_repo_set_hooks_path", {{"path", nullptr}});
         },
         ""},
        {"commit template", "commit.template", "t.txt",
         [](RepoSession& s) {
             return s.call("git_commit_template_set", {{"content", ""}});
         },
         ""},
        {"signing", "commit.gpgsign", "true",
         [](RepoSession& s) {
             return s.host.call("git_gpg_set_signing_key",
                                json({{"repoId", s.repo_id}, {"key", ""}, {"enabled", false}}).dump());
         },
         "false\n"},
    };
}

// Another Git writing the configuration (its lock file there): Git refuses, and so does the command,
// in Git's words; the setting stays.
TEST(SettingsClear, AClearGitRefusedIsAFailure) {
    RepoSession s;
    for (const auto& c : clear_cases()) s.repo.git({"config", "--local", c.key, c.value});
    const fs::path lock = s.repo.path() / ".git/config.lock";
    write_file(lock, "");
    for (auto& c : clear_cases()) {
        SCOPED_TRACE(c.name);
        const auto r = c.clear(s);
        EXPECT_FALSE(r.ok) << r.value;
        EXPECT_NE(r.value.find("could not lock config file"), std::string::npos) << r.value;
        EXPECT_EQ(local_values(s.repo, c.key), c.value + "\n");
    }
    // The repository commands answer their error record: Git's words with the run's name.
    test::expect_error(s.call("git_repo_set_hooks_path", {{"path", nullptr}}),
                       {"git_command_failed", "git config failed", "could not lock config file", s.repo_id});
    test::expect_error(s.call("git_commit_template_set", {{"content", nullptr}}),
                       {"git_command_failed", "git config failed", "could not lock config file", s.repo_id});
    fs::remove(lock);
    for (auto& c : clear_cases()) {
        SCOPED_TRACE(c.name);
        const auto r = c.clear(s);
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(local_values(s.repo, c.key), c.left);
        // Nothing left to clear is no failure.
        EXPECT_TRUE(c.clear(s).ok);
        EXPECT_EQ(local_values(s.repo, c.key), c.left);
    }
}

// A key written twice (by hand, or by another program): every value goes, not none of them.
TEST(SettingsClear, EveryValueOfTheKeyGoes) {
    RepoSession s;
    for (auto& c : clear_cases()) {
        SCOPED_TRACE(c.name);
        s.repo.git({"config", "--local", "--add", c.key, c.value});
        s.repo.git({"config", "--local", "--add", c.key, c.value});
        const auto r = c.clear(s);
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(local_values(s.repo, c.key), c.left);
    }
}

// Signing on in the user's own configuration: switched off for the repository, its commits are
// made unsigned (here Git could not even sign them: the key is no key of the user's).
TEST(SettingsClear, SigningOffHoldsAgainstTheUsersOwnSetting) {
    RepoSession s;
    test::TempDir home;
    // The tests' own user configuration, and signing on with it.
    const std::string tests_config = std::getenv("GIT_CONFIG_GLOBAL");
    write_file(home.path() / "gitconfig",
               "[include]\n\tpath = " + tests_config +
                   "\n[commit]\n\tgpgsign = true\n[user]\n\tsigningkey = NO-SUCH-KEY\n");
    ScopedEnv global("GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").string());
    const auto r = s.host.call("git_gpg_set_signing_key",
                               json({{"repoId", s.repo_id}, {"key", ""}, {"enabled", false}}).dump());
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "null");
    EXPECT_EQ(local_values(s.repo, "commit.gpgsign"), "false\n");
    s.repo.write("a.txt", "a");
    s.repo.git({"add", "a.txt"});
    const auto commit = s.repo.git_result({"commit", "-q", "-m", "unsigned"});
    ASSERT_EQ(commit.exit_code, 0) << commit.err;
    EXPECT_EQ(s.repo.git({"cat-file", "commit", "HEAD"}).find("gpgsig "), std::string::npos);
}

}  // namespace
}  // namespace lb
