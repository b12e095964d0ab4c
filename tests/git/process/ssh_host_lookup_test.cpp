// The SSH host lookups: the identity the user's SSH configuration names for a host, read by our own
// rules; the Bitbucket alias; the host of an SSH remote URL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "src/git/process/ssh_host_lookup.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using Opt = std::optional<std::string>;

// HOME pointed at a folder of the test's own, with an SSH folder whose "config" the test writes.
class TempHome {
  public:
    TempHome() : home_("HOME", dir_.path().string()) { std::filesystem::create_directories(ssh()); }
    std::filesystem::path ssh() const { return dir_.path() / ".ssh"; }
    void write_config(std::string_view text) const {
        std::ofstream(ssh() / "config", std::ios::binary | std::ios::trunc) << text;
    }

  private:
    test::TempDir dir_;
    test::ScopedEnv home_;
};

TEST(SshIdentityLookup, MatchingRules) {
    const std::string cfg =
        "IdentityFile ~/.ssh/before_any_host\n"
        "# Host gitbox\n"
        "Host gitbox\n"
        "    IdentityFile ~/.ssh/id_work\n"
        "HOST other  gitbox2\n"
        "\tidentityfile   \"/keys/with space\" extra  \n"
        "Host *box3\n"
        "  IdentityFile    \n"
        "  IdentityFile ~/.ssh/k2\n"
        "Host git*\n"
        "  IdentityFile /keys/star-inside\n"
        "Host\tgitbox4\n"
        "  IdentityFile /keys/tab\n"
        "Host gitbox5\n"
        "  IdentityFile=/keys/equals\n"
        "Host gitbox6\n"
        "Host\n"
        "  IdentityFile /keys/after-bare-host\n"
        "Host gitbox\n"
        "  IdentityFile /keys/second-section\n";
    const struct {
        std::string_view host;
        Opt want;
    } cases[] = {
        {"gitbox", "~/.ssh/id_work"},               // the first section wins
        {"GitBox", std::nullopt},                   // hosts compare with their case
        {"gitbox2", "\"/keys/with space\" extra"},  // any word; keyword case; value as written
        {"other", "\"/keys/with space\" extra"},
        {"gitbox3", "~/.ssh/k2"},       // an empty IdentityFile is passed over
        {"box3", "~/.ssh/k2"},          // "*suffix" matches the bare suffix too
        {"git*", "/keys/star-inside"},  // an inner "*" is a plain character
        {"gitx", std::nullopt},
        {"gitbox4", std::nullopt},             // a tab after the keyword is no Host line
        {"gitbox5", std::nullopt},             // nor "=" after IdentityFile
        {"gitbox6", "/keys/after-bare-host"},  // a bare "Host" leaves the section as it was
        {"nowhere", std::nullopt},             // lines before any Host never answer
    };
    for (const auto& c : cases) EXPECT_EQ(identity_in_ssh_config(cfg, c.host), c.want) << c.host;

    EXPECT_EQ(identity_in_ssh_config("Host *\n IdentityFile /k/all\n", "anything.example"), "/k/all");
    std::string crlf;
    for (char ch : cfg) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    for (const auto& c : cases) EXPECT_EQ(identity_in_ssh_config(crlf, c.host), c.want) << "CRLF " << c.host;
    // Unicode white space trims lines and separates patterns.
    EXPECT_EQ(identity_in_ssh_config("\u3000Host a\u00A0gitbox\u2003\nIdentityFile /k/u\u2028\n", "gitbox"),
              "/k/u");
}

TEST(SshIdentityLookup, ReadsTheUsersConfigurationAfreshAndOnlyWhenUsable) {
    TempHome home;
    EXPECT_EQ(ssh_config_identity_for_host("gitbox"), std::nullopt);  // no file
    home.write_config("Host gitbox\n  IdentityFile /k/one\n");
    EXPECT_EQ(ssh_directory(), home.ssh());
    EXPECT_EQ(ssh_config_identity_for_host("gitbox"), "/k/one");
    home.write_config("Host gitbox\n  IdentityFile /k/two\n");
    EXPECT_EQ(ssh_config_identity_for_host("gitbox"), "/k/two");
    home.write_config("Host gitbox\n  IdentityFile /k/\xff\n");
    EXPECT_EQ(ssh_config_identity_for_host("gitbox"), std::nullopt);  // not UTF-8

    // A FIFO in place of the file is never opened for reading (it would block).
    std::filesystem::remove(home.ssh() / "config");
    ASSERT_EQ(::mkfifo((home.ssh() / "config").c_str(), 0600), 0);
    EXPECT_EQ(ssh_config_identity_for_host("gitbox"), std::nullopt);
}

TEST(SshIdentityLookup, WithoutHomeTheAccountsHomeFolderIsUsed) {
    test::ScopedEnv no_home("HOME", "");
    const auto dir = ssh_directory();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->is_absolute()) << *dir;
    EXPECT_EQ(dir->filename(), ".ssh");
}

TEST(SshHostAlias, OnlyBitbucketsWebHostChanges) {
    EXPECT_EQ(ssh_host_alias("bitbucket.org"), "ssh.bitbucket.org");
    EXPECT_EQ(ssh_host_alias("BitBucket.ORG"), "ssh.bitbucket.org");
    EXPECT_EQ(ssh_host_alias("ssh.bitbucket.org"), "ssh.bitbucket.org");
    EXPECT_EQ(ssh_host_alias("bitbucket.org "), "bitbucket.org ");
    EXPECT_EQ(ssh_host_alias("GitBox"), "GitBox");
}

TEST(SshHostFromRemoteUrl, Forms) {
    const struct {
        std::string_view url;
        Opt want;
    } cases[] = {
        {"git@gitbox:team/repo.git", "gitbox"},
        {"  git@gitbox:team/repo.git\t", "gitbox"},
        {"git@gitbox", std::nullopt},
        {"git@:team/repo.git", ""},
        {"GIT@gitbox:team/repo.git", std::nullopt},
        {"ssh://git@gitbox/team/repo.git", "gitbox"},
        {"ssh://gitbox", "gitbox"},
        {"ssh://a@b@gitbox:2222/x", "gitbox:2222"},
        {"https://gitbox/team/repo.git", std::nullopt},
        {"/srv/repo.git", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ssh_host_from_remote_url(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace lb
