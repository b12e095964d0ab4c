// Identity and configuration commands through the dispatcher.
#include <gtest/gtest.h>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::TempRepo;

// The local value of a key, or "<unset>".
std::string local(const TempRepo& repo, const std::string& key) {
    // "--local" keeps the global test identity out, which would otherwise answer for a name that
    // was removed. "--get" exits with a failure when the key is not there, so the exit code is
    // looked at, and any other failure of Git reads as "<unset>" too.
    auto r = repo.git_result({"config", "--local", "--get", key});
    return r.exit_code == 0 ? trim_nl(r.out) : "<unset>";
}

// All five fields are sent every time; a profile or stale name the test leaves out goes as JSON
// null, not as a missing field.
json identity(const std::string& id, std::string name, std::string email, json profile = nullptr,
              json stale = nullptr) {
    return json{
        {"repo_id", id}, {"name", name}, {"email", email}, {"profile_id", profile}, {"stale_name", stale}};
}

// Each value as sent, as "git config" keeps it: white space at an end is the value's own.
TEST(GitSetIdentity, WritesNameEmailAndProfileAsSent) {
    HeadlessHost host;
    TempRepo repo;
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_set_identity", identity(id, " Ada Lovelace ", "ada@example.com\t", "p-1\u00A0"));
    ASSERT_TRUE(a.ok) << a.text;
    // The text is compared, not the parsed value, so the order of the fields is part of what is
    // checked.
    EXPECT_EQ(a.text, R"({"repo_id":")" + id + R"(","ok":true})");
    EXPECT_EQ(local(repo, "user.name"), " Ada Lovelace ");
    EXPECT_EQ(local(repo, "user.email"), "ada@example.com\t");
    // Read back in lower case: Git ignores case in a key's section and its last part, so this
    // finds "larchbow.profileId" as well.
    EXPECT_EQ(local(repo, "larchbow.profileid"), "p-1\u00A0");
}

TEST(GitSetIdentity, EmptyValuesLeaveWhatIsThere) {
    HeadlessHost host;
    TempRepo repo;
    repo.git({"config", "user.email", "kept@example.com"});
    repo.git({"config", "larchbow.profileId", "old"});
    const auto id = open_repo(host, repo.path());
    auto a = call(host, "git_set_identity", identity(id, "  Grace  ", "", "   "));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(local(repo, "user.name"), "  Grace  ");
    EXPECT_EQ(local(repo, "user.email"), "kept@example.com");
    EXPECT_EQ(local(repo, "larchbow.profileId"), "old");
}

// Name and email are sent empty, which writes nothing, so a change of "user.name" can come from
// the stale name alone. It is removed when the two are equal byte for byte and the repository has
// no email of its own: "Old Profile" against "Old Profile" goes, but against " Old Profile " it
// stays.
TEST(GitSetIdentity, StaleNameIsRemovedOnlyWhenItIsExactlyThatNameWithoutAnEmail) {
    struct Case {
        std::string name;
        std::string local_name;
        std::string local_email;  // empty: none
        std::string stale;
        std::string want_name;
    };
    const Case cases[] = {
        {"matching name, no email", "Old Profile", "", "Old Profile", "<unset>"},
        {"matching name ending in a no-break space", "Old Profile\u00A0", "", "Old Profile\u00A0", "<unset>"},
        // Another name than the one left behind: white space at an end is the name's own.
        {"stale name with blanks around it", "Old Profile", "", " Old Profile ", "Old Profile"},
        {"local name ending in a no-break space", "Old Profile\u00A0", "", "Old Profile",
         "Old Profile\u00A0"},
        {"email present", "Old Profile", "x@example.com", "Old Profile", "Old Profile"},
        {"name differs in case", "old profile", "", "Old Profile", "old profile"},
        {"blank stale name", "Old Profile", "", "  ", "Old Profile"},
    };
    for (const auto& c : cases) {
        // A new host and repository for each case, since a name or email left in the configuration
        // would decide the next one.
        HeadlessHost host;
        TempRepo repo;
        repo.git({"config", "user.name", c.local_name});
        // What counts is an email in the repository's own configuration: the global one is set in
        // every case, and the matching names are removed all the same.
        if (!c.local_email.empty()) repo.git({"config", "user.email", c.local_email});
        const auto id = open_repo(host, repo.path());
        auto a = call(host, "git_set_identity", identity(id, "", "", nullptr, c.stale));
        ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
        EXPECT_EQ(local(repo, "user.name"), c.want_name) << c.name;
    }
}

TEST(GitSetIdentity, UnknownRepositoryAndFailedWrite) {
    HeadlessHost host;
    // The error repeats the id that was sent, so the caller can tell which repository was meant
    // even though none was found.
    EXPECT_EQ(error_of(call(host, "git_set_identity", identity("nope", "a", "b"))),
              error_text("repo_not_found", "unknown repo_id: nope", nullptr, "nope"));
    TempRepo repo;
    const auto id = open_repo(host, repo.path());
    // A held configuration lock makes Git refuse the write.
    repo.write(".git/config.lock", "");
    auto a = call(host, "git_set_identity", identity(id, "Name", "e@example.com"));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["code"], "git_command_failed");
    EXPECT_EQ(a.value["message"], "git config failed");
    EXPECT_EQ(a.value["repo_id"], id);
    // The wording is Git's own, so the test asks just that its error output is passed on as a
    // string.
    EXPECT_TRUE(a.value["git_stderr"].is_string());
}

// A readable key without a value is answered with null and not with an error, so a caller need not
// tell "not set" from a failure. An empty or blank key is answered the same way.
TEST(GitConfigGet, ReadsAllowedKeysFromEveryLevel) {
    HeadlessHost host;
    TempRepo repo;
    repo.git({"config", "larchbow.profileId", "p-9"});
    repo.git({"config", "branch.main.remote", "r\xC2\xA0"});
    repo.git({"config", "branch.main.merge", "refs/heads/\xE3\x80\x80m"});
    repo.git({"config", "init.defaultBranch", " spaced "});
    const auto id = open_repo(host, repo.path());
    struct Case {
        std::string key;
        ojson want;
    };
    // "user.name " gets past the list, which looks at how such a key begins, and then finds
    // nothing in Git. Blanks in front are another matter: the next test has "  user.name" refused.
    const Case cases[] = {
        {"larchbow.profileId", "p-9"},
        // Values as written: white space at their ends may belong to a name.
        {"branch.main.remote", "r\xC2\xA0"},
        {"branch.main.merge", "refs/heads/\xE3\x80\x80m"},
        {"init.defaultBranch", " spaced "},
        // Only the isolated global configuration sets it.
        {"user.email", "test@example.com"},
        {"user.name", "Test User"},
        // The key as sent: Git has no key that ends in a blank.
        {"user.name ", nullptr},
        {"pull.rebase", nullptr},
        {"", nullptr},
        {"   ", nullptr},
    };
    for (const auto& c : cases) {
        auto a = call(host, "git_config_get", json{{"repo_id", id}, {"key", c.key}});
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, ojson::object({{"repo_id", id}, {"value", c.want}}).dump()) << c.key;
    }
}

// The key is held against the list as sent, neither trimmed nor changed in case: "User.name" is
// refused although Git itself would read it as "user.name". The message repeats the key with its
// blanks, hence the two and three spaces after the colon.
TEST(GitConfigGet, RefusesKeysOffTheList) {
    HeadlessHost host;
    TempRepo repo;
    const auto id = open_repo(host, repo.path());
    struct Case {
        std::string key;
        std::string want;
    };
    // A key with a leading dash is refused by a rule of its own, since Git would take it for an
    // option; that error names no repository, while those from the list carry the id.
    const Case cases[] = {
        {" core.editor ",
         error_text("invalid_argument", "git config key is not readable:  core.editor ", nullptr, id)},
        {"  user.name",
         error_text("invalid_argument", "git config key is not readable:   user.name", nullptr, id)},
        {"User.name",
         error_text("invalid_argument", "git config key is not readable: User.name", nullptr, id)},
        {"-l", error_text("invalid_argument", "Config key must not start with \"-\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(host, "git_config_get", json{{"repo_id", id}, {"key", c.key}})), c.want)
            << c.key;
    }
    // Both the id and the key are bad here, and the id's error is the one given: the repository is
    // looked up before the key is checked.
    EXPECT_EQ(error_of(call(host, "git_config_get", json{{"repo_id", "nope"}, {"key", "-l"}})),
              error_text("repo_not_found", "unknown repo_id: nope", nullptr, "nope"));
}

}  // namespace
}  // namespace lb
