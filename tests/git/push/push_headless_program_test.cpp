// The network commands end to end through the larchbow-headless program: fetch with prune, pull,
// a first push that sets its upstream, a leased forced push, tags, a remote branch deletion behind
// its pin, and an HTTPS remote reached over SSH.
#include <gtest/gtest.h>

#include "tests/git/push/push_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace push_test;

TEST(PushHeadlessProgram, NetworkCommandsEndToEnd) {
    SshServer server;
    ASSERT_TRUE(server.running());
    TempHome home;
    home.write_ssh_config(server.client_config("gitbox", "lockedbox"));
    ScopedEnv ssh_command("GIT_SSH_COMMAND", server.ssh_command(home.ssh_config()));

    TempRepo origin{true};
    TempRepo repo;
    const auto first = repo.commit_file("a.txt", "a\n", "first");
    repo.git({"remote", "add", "origin", origin.str()});
    // The remote reached over SSH needs the login account; without it the rest still runs.
    const bool over_ssh = ssh_login_exists();
    if (over_ssh) {
        SshServer::share_with_login(origin);
        repo.git({"remote", "add", "hub", "https://gitbox/" + origin.str()});
    }
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.git({"push", "-q", "origin", "main:old"});
    repo.git({"fetch", "-q", "origin"});
    Peer peer(origin.path());
    const auto theirs = peer.commit("b.txt", "b\n", "theirs");
    peer.git({"push", "-q", "origin", "main", ":old"});

    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    const std::string id = app.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    const json ok = {{"repo_id", id}, {"ok", true}};
    const auto call = [&](std::string_view cmd, json req) {
        req["repo_id"] = id;
        auto answer = app.call_req(cmd, req);
        return answer.contains("ok") ? answer["ok"] : answer;
    };
    const auto rev = [&](const TempRepo& r, std::string_view ref) {
        return trim_nl(r.git_result({"rev-parse", "--verify", "-q", std::string(ref)}).out);
    };

    // Fetch all remotes with prune, then a fast-forward pull.
    EXPECT_EQ(call("git_fetch", {{"prune", true}}), ok);
    EXPECT_EQ(rev(repo, "refs/remotes/origin/old"), "");
    if (over_ssh) {
        EXPECT_EQ(rev(repo, "refs/remotes/hub/main"), theirs);  // over SSH
    }
    EXPECT_EQ(call("git_pull", {{"mode", "ff-only"}}), ok);
    EXPECT_EQ(rev(repo, "HEAD"), theirs);

    // A new branch's first push sets its upstream.
    repo.git({"switch", "-q", "-c", "feature"});
    const auto feature = repo.commit_file("f.txt", "f\n", "feature");
    EXPECT_EQ(call("git_push", {}), ok);
    EXPECT_EQ(rev(origin, "refs/heads/feature"), feature);
    EXPECT_EQ(trim_nl(repo.git({"config", "branch.feature.merge"})), "refs/heads/feature");

    // A forced push is a lease: refused once someone else pushed.
    peer.git({"fetch", "-q", "origin"});
    peer.git({"switch", "-q", "-c", "feature", "origin/feature"});
    const auto peer_feature = peer.commit("p.txt", "p\n", "peer");
    peer.git({"push", "-q", "origin", "feature"});
    repo.git({"commit", "-q", "--amend", "-m", "feature, reworded"});
    auto leased = test::error_record(app.call_req("git_push", {{"repo_id", id}, {"force", true}}));
    EXPECT_EQ(leased["code"], "non_fast_forward") << leased.dump();
    EXPECT_EQ(rev(origin, "refs/heads/feature"), peer_feature);

    // Tags: published, then deleted with confirmation.
    repo.git({"tag", "-a", "v1", "-m", "one"});
    EXPECT_EQ(call("git_tag_push", {{"remote", "origin"}, {"tag", "v1"}}), ok);
    EXPECT_NE(rev(origin, "refs/tags/v1"), "");
    EXPECT_EQ(
        call("git_tag_push", {{"remote", "origin"}, {"tag", "v1"}, {"delete", true}, {"confirm", true}}), ok);
    EXPECT_EQ(rev(origin, "refs/tags/v1"), "");

    // A remote branch deleted behind a pin of its last fetched tip.
    EXPECT_EQ(call("git_fetch", {{"remote", "origin"}}), ok);
    EXPECT_EQ(
        call("git_remote_branch_delete", {{"remote", "origin"}, {"branch", "feature"}, {"confirm", true}}),
        ok);
    EXPECT_EQ(rev(origin, "refs/heads/feature"), "");
    auto backups = app.call_req("git_backup_list", {{"repo_id", id}});
    ASSERT_TRUE(backups.contains("ok")) << backups.dump();
    ASSERT_EQ(backups["ok"]["backups"].size(), 1u) << backups.dump();
    EXPECT_EQ(backups["ok"]["backups"][0]["sha"], peer_feature) << backups.dump();

    // A refused key: auth_failed; the remote's URL is what it was.
    if (over_ssh) {
        repo.git({"remote", "add", "locked", "https://lockedbox/" + origin.str()});
        auto refused = test::error_record(app.call_req("git_fetch", {{"repo_id", id}, {"remote", "locked"}}));
        EXPECT_EQ(refused["code"], "auth_failed") << refused.dump();
        EXPECT_EQ(trim_nl(repo.git({"config", "remote.hub.url"})), "https://gitbox/" + origin.str());
    }
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
