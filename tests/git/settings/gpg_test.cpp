// GPG signing keys through the dispatcher, with the real gpg and keys made by the test in a GnuPG
// home of its own.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/git/settings/settings_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
using settings_test::GpgHome;
using settings_test::ScopedEnv;
using test::RepoSession;

// Calls the two signing-key commands through a session's host and checks the answers against what
// gpg and Git report themselves. For listing, keys are added first and the JSON is compared with
// fields parsed from gpg's colon output. For setting, the answer is checked first, then the
// repository's local configuration, and in the enabling test also the raw commits made afterwards.
// Any failure to read a setting comes back as "<unset>", so that value alone does not prove that
// the configuration could be read.
std::string local(const test::TempRepo& repo, const std::string& key) {
    auto r = repo.git_result({"config", "--local", "--get", key});
    return r.exit_code == 0 ? test::trim_nl(r.out) : "<unset>";
}

// The first user id and the expiry field of the key with `fpr`, as gpg's own listing shows them.
std::pair<std::string, std::string> listed(GpgHome& gpg, const std::string& fpr) {
    // In gpg's listing the expiry stands on the "sec" line, before the "fpr" line that tells whose
    // it is, so it is held in sec_expiry until the fingerprint matches.
    std::string sec_expiry, uid, expiry;
    bool in_key = false;
    for (const auto& line : test::lines(gpg.gpg({"--with-colons", "--list-secret-keys"}).out)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string x; std::getline(in, x, ':');) f.push_back(x);
        // Short or empty lines are padded so that f[6] and f[9] can be read on every record.
        f.resize(12);
        if (f[0] == "sec") {
            sec_expiry = f[6];
            // A new key starts here. Without the reset, a later key's user id could be taken when
            // the wanted key had none.
            in_key = false;
        } else if (f[0] == "fpr" && f[9] == fpr) {
            in_key = true;
            expiry = sec_expiry;
        } else if (f[0] == "uid" && in_key && uid.empty()) {
            uid = f[9];
        }
    }
    return {uid, expiry};
}

TEST(GitGpgListKeys, SecretKeysWithFingerprintIdUidAndExpiry) {
    GpgHome gpg;
    RepoSession s;
    EXPECT_EQ(s.host.call("git_gpg_list_keys", "{}").value, "[]");

    const auto a = gpg.add_key("Ada Lovelace <ada@example.com>", "1y");
    gpg.add_uid(a, "Ada at Work <ada@work.example>");
    const auto b = gpg.add_key("No Expiry <never@example.com>", "never");
    // The key id is the last 16 of the 40 digits, from offset 24. On a shorter string substr(24)
    // could throw, so the length is asserted first.
    ASSERT_EQ(a.size(), 40u);
    ASSERT_EQ(b.size(), 40u);

    auto r = s.host.call("git_gpg_list_keys", R"({"ignored": 1})");
    ASSERT_TRUE(r.ok) << r.value;
    const auto keys = json::parse(r.value);
    ASSERT_EQ(keys.size(), 2u) << keys;
    // The key has two user ids by now. Which one comes first is taken from gpg's listing, not
    // assumed from the order of adding.
    const auto [a_uid, a_expiry] = listed(gpg, a);
    EXPECT_EQ(keys[0],
              json({{"fingerprint", a}, {"key_id", a.substr(24)}, {"uid", a_uid}, {"expires", a_expiry}}));
    EXPECT_FALSE(a_expiry.empty());
    EXPECT_EQ(keys[1], json({{"fingerprint", b},
                             {"key_id", b.substr(24)},
                             {"uid", "No Expiry <never@example.com>"},
                             {"expires", nullptr}}));
}

TEST(GitGpgListKeys, WithoutGpgOnThePath) {
    RepoSession s;
    settings_test::GitOnlyPath path;
    ScopedEnv env("PATH", path.str() + ":relative/bin");
    auto r = s.host.call("git_gpg_list_keys", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Failed to run gpg: No such file or directory (os error 2)");
}

TEST(GitGpgSetSigningKey, SigningOnMakesSignedCommitsAndOffStopsIt) {
    GpgHome gpg;
    const auto fpr = gpg.add_key("Signer <signer@example.com>", "1y");
    RepoSession s;
    s.repo.commit_file("a.txt", "a", "first");
    auto call = [&](json args) {
        // The session's repository is only a default: arguments with their own repoId keep it.
        if (!args.contains("repoId")) args["repoId"] = s.repo_id;
        return s.host.call("git_gpg_set_signing_key", args.dump());
    };
    auto on = call({{"key", fpr}, {"enabled", true}});
    ASSERT_TRUE(on.ok) << on.value;
    EXPECT_EQ(on.value, "null");
    EXPECT_EQ(local(s.repo, "user.signingkey"), fpr);
    EXPECT_EQ(local(s.repo, "commit.gpgsign"), "true");
    s.repo.commit_file("b.txt", "b", "signed");
    // A signed commit object carries its signature in a "gpgsig" header, which cat-file shows raw.
    EXPECT_NE(s.repo.git({"cat-file", "commit", "HEAD"}).find("gpgsig "), std::string::npos);

    // Off: the repository's own "false"; the key stays, whatever `key` holds.
    auto off = call({{"key", ""}, {"enabled", false}});
    ASSERT_TRUE(off.ok) << off.value;
    // A stored "false" outranks a "true" in the user's global configuration, which a removed
    // setting would not.
    EXPECT_EQ(local(s.repo, "commit.gpgsign"), "false");
    EXPECT_EQ(local(s.repo, "user.signingkey"), fpr);
    s.repo.commit_file("c.txt", "c", "unsigned");
    EXPECT_EQ(s.repo.git({"cat-file", "commit", "HEAD"}).find("gpgsig "), std::string::npos);
    // Nothing left to clear is no error.
    EXPECT_EQ(call({{"key", "-x"}, {"enabled", false}}).value, "null");
}

TEST(GitGpgSetSigningKey, Refusals) {
    RepoSession s;
    auto call = [&](json args) {
        if (!args.contains("repoId")) args["repoId"] = s.repo_id;
        return s.host.call("git_gpg_set_signing_key", args.dump());
    };
    struct Case {
        json args;
        std::string error;
    };
    // Each error is compared whole, so both its wording and its form count: plain text in some
    // cases, a JSON object in others.
    const Case cases[] = {
        {{{"key", " \t"}, {"enabled", true}}, "Key must be provided when enabling signing"},
        {{{"key", "-u x"}, {"enabled", true}},
         R"({"code":"invalid_argument","message":"Signing key must not start with \"-\"","git_stderr":null,"repo_id":null})"},
        // The repository comes first.
        {{{"repoId", "nope"}, {"key", ""}, {"enabled", true}},
         R"({"code":"repo_not_found","message":"unknown repo_id: nope","git_stderr":null,"repo_id":"nope"})"},
        {{{"key", "K"}, {"enabled", "yes"}},
         "invalid args `enabled` for command `git_gpg_set_signing_key`: invalid type: string \"yes\", "
         "expected a "
         "boolean"},
        {{{"enabled", true}},
         "invalid args `key` for command `git_gpg_set_signing_key`: command git_gpg_set_signing_key missing "
         "required key key"},
    };
    for (const auto& c : cases) {
        auto r = call(c.args);
        EXPECT_FALSE(r.ok) << c.args;
        EXPECT_EQ(r.value, c.error) << c.args;
    }
    // These reads must come before the configuration file is broken below: after that they would
    // give "<unset>" whatever the refused calls had written.
    EXPECT_EQ(local(s.repo, "user.signingkey"), "<unset>");
    EXPECT_EQ(local(s.repo, "commit.gpgsign"), "<unset>");
    // A Git that fails answers its standard error: here a configuration file it cannot parse.
    s.repo.write(".git/config", "[core\n");
    auto r = call({{"key", "ABC"}, {"enabled", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.find("bad config line 1"), std::string::npos) << r.value;
}

}  // namespace
}  // namespace lb
