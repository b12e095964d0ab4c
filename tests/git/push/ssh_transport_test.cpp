// HTTPS remotes over SSH against a real OpenSSH server on a loopback port: a host with an identity
// file in the user's SSH configuration is reached over SSH for one run, the remote's URL stays as
// it was, and a refused key or an unknown host key answers auth_failed without ever prompting.
#include <gtest/gtest.h>

#include "tests/git/push/push_support.h"

namespace lb {
namespace {

using namespace push_test;
using test::expect_error;

struct OverSsh : Remotes {
    OverSsh() {
        home.write_ssh_config(server.client_config("gitbox", "lockedbox") +
                              // A host whose key nobody has accepted yet (ssh would ask).
                              "Host newhost\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) +
                              "\n  IdentityFile " + (server.dir() / "client_key").string() +
                              "\n  UserKnownHostsFile " + (server.dir() / "none").string() + "\n");
        // "https://gitbox/" + an absolute path: over SSH that is "git@gitbox:/abs/path".
        repo.git({"remote", "add", "hub", https("gitbox")});
        repo.git({"remote", "add", "locked", https("lockedbox")});
        repo.git({"remote", "add", "fresh", https("newhost")});
        SshServer::share_with_login(origin);
    }
    std::string https(std::string_view host) const {
        return "https://" + std::string(host) + "/" + origin.str();
    }
    std::string url_of(std::string_view remote) const {
        return trim_nl(repo.git({"config", "--get", "remote." + std::string(remote) + ".url"}));
    }
    // Logins as the test account: nothing of the user running the tests (a login shell reading
    // that user's start-up files) runs on the server's side.
    int logins() const {
        const auto log = test::read_bytes(server.dir() / "sshd.log");
        const std::string accepted = "Accepted publickey for " + std::string(kSshLogin) + " ";
        int n = 0;
        for (auto p = log.find(accepted); p != std::string::npos; p = log.find(accepted, p + 1)) ++n;
        return n;
    }

    SshServer server;
    TempHome home;
    ScopedEnv ssh_command{"GIT_SSH_COMMAND", server.ssh_command(home.ssh_config())};
};

TEST(HttpsRemoteOverSsh, FetchPullPushAndTagPushGoOverSshForTheRunOnly) {
    if (!ssh_login_exists()) GTEST_SKIP() << kNoSshLogin;
    OverSsh s;
    ASSERT_TRUE(s.server.running());
    Peer peer(s.origin.path());
    const auto theirs = peer.commit("b.txt", "b\n", "theirs");
    peer.git({"push", "-q", "origin", "main"});

    s.ok("git_fetch", {{"remote", "hub"}});
    EXPECT_EQ(s.rev("refs/remotes/hub/main"), theirs);
    EXPECT_EQ(s.logins(), 1);

    s.ok("git_pull", {{"remote", "hub"}, {"branch", "main"}, {"mode", "ff-only"}});
    EXPECT_EQ(s.rev("HEAD"), theirs);
    const auto mine = s.local("c.txt", "c\n", "mine");
    s.ok("git_push", {{"remote", "hub"}, {"branch", "main"}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/main"), mine);
    s.repo.git({"tag", "v1"});
    s.ok("git_tag_push", {{"remote", "hub"}, {"tag", "v1"}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/v1"), mine);
    EXPECT_EQ(s.logins(), 4);

    EXPECT_EQ(s.url_of("hub"), s.https("gitbox"));
    EXPECT_EQ(s.repo.git_result({"config", "--get-regexp", "^url\\."}).out, "");
}

TEST(HttpsRemoteOverSsh, RefusedKeyAndUnknownHostKeyAnswerAuthFailed) {
    OverSsh s;
    ASSERT_TRUE(s.server.running());
    expect_error(s.call("git_fetch", {{"remote", "locked"}}),
                 {"auth_failed", "git fetch failed", "Permission denied (publickey", s.repo_id});
    expect_error(s.call("git_push", {{"remote", "locked"}, {"branch", "main"}}),
                 {"auth_failed", "git push failed", "Permission denied (publickey", s.repo_id});
    // ssh would ask whether to trust the host: in batch mode it refuses instead.
    expect_error(s.call("git_fetch", {{"remote", "fresh"}}),
                 {"auth_failed", "git fetch failed", "Host key verification failed", s.repo_id});
    EXPECT_FALSE(std::filesystem::exists(s.server.dir() / "none"));
    EXPECT_EQ(s.url_of("locked"), s.https("lockedbox"));
}

}  // namespace
}  // namespace lb
