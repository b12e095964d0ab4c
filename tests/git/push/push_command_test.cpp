// Push, tag push and remote branch deletion through the real dispatcher, with local bare
// repositories as remotes and a second clone that pushes in between.
#include <gtest/gtest.h>

#include "tests/support/git_helpers.h"
#include "tests/git/push/push_support.h"

namespace lb {
namespace {

using namespace push_test;
using test::expect_error;

using lb::test::kUnknownId;

// Sends each request as JSON through a session and judges the outcome twice, by the answer and by
// the references and settings the repositories hold afterwards. A refusal is therefore paired,
// where a push could have happened, with a look at the remote to see that its reference did not
// move. Each test builds its own repositories, so no state passes between tests, but within a test
// the steps build on each other. Where a peer is used, its push makes our remote-tracking
// references out of date, and the lease checks depend on that order.
json ok_answer(const test::RepoSession& s) {
    return json{{"repo_id", s.repo_id}, {"ok", true}};
}

// Reads standard output without looking at the exit status: for an unset key Git prints nothing,
// so the result is an empty string and the comparison in the test fails with a readable value.
// Only the newline comes off the end, which matters for the remote name ending in a no-break space
// below.
std::string config(const TempRepo& repo, std::string_view key) {
    return trim_nl(repo.git_result({"config", "--get", std::string(key)}).out);
}

// The request names neither remote nor branch, so both must come from the repository. The two
// settings are checked together because Git needs the remote and the merge reference to resolve an
// upstream; a push that merely created the remote branch would leave both unset.
TEST(GitPush, FirstPushOfABranchSetsItsUpstream) {
    Remotes s;
    s.repo.git({"switch", "-q", "-c", "feature"});
    const auto tip = s.local("f.txt", "f\n", "feature work");
    EXPECT_EQ(s.ok("git_push", {}), ok_answer(s));
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/feature"), tip);
    EXPECT_EQ(config(s.repo, "branch.feature.remote"), "origin");
    EXPECT_EQ(config(s.repo, "branch.feature.merge"), "refs/heads/feature");

    // Asked for: "-u" with remote and branch, never repeated.
    s.repo.git({"switch", "-q", "-c", "second"});
    s.ok("git_push", {{"remote", "origin"}, {"branch", "second"}, {"set_upstream", true}});
    EXPECT_EQ(config(s.repo, "branch.second.merge"), "refs/heads/second");
}

TEST(GitPush, TheFirstPushGoesWhereGitWasPushing) {
    {
        // "backup" sorts before "origin": origin is still where a new branch goes.
        Remotes s;
        TempRepo backup{true};
        s.repo.git({"remote", "add", "backup", backup.str()});
        s.repo.git({"switch", "-q", "-c", "feature"});
        s.ok("git_push", {});
        EXPECT_EQ(config(s.repo, "branch.feature.remote"), "origin");
        EXPECT_EQ(s.remote_rev(backup, "refs/heads/feature"), "");
    }
    {
        // The branch names its remote but no upstream branch there.
        test::RepoSession s;
        // This session starts without an origin, so neither the usual default nor the first remote
        // in sorted order ("backup") gives the right answer. Only branch.main.remote leads to
        // "mine", and the missing branch.main.merge is what makes this a first push.
        const auto tip = s.repo.commit_file("a.txt", "a\n", "first");
        TempRepo backup{true}, mine{true};
        s.repo.git({"remote", "add", "backup", backup.str()});
        s.repo.git({"remote", "add", "mine", mine.str()});
        s.repo.git({"config", "branch.main.remote", "mine"});
        s.ok("git_push", {});
        EXPECT_EQ(trim_nl(mine.git({"rev-parse", "refs/heads/main"})), tip);
        EXPECT_EQ(config(s.repo, "branch.main.merge"), "refs/heads/main");
        // Listing every reference, rather than asking for main, shows that nothing at all reached
        // the other remote, under whatever name.
        EXPECT_EQ(trim_nl(backup.git({"for-each-ref"})), "");
    }
    {
        // The remote the branch names ends in a no-break space: that remote, not the one without.
        test::RepoSession s;
        const auto tip = s.repo.commit_file("a.txt", "a\n", "first");
        TempRepo plain{true}, spaced{true};
        s.repo.git({"remote", "add", "mine", plain.str()});
        // The bytes C2 A0 are the no-break space in UTF-8. Both remotes exist, so code that
        // trimmed Unicode white space from the setting would turn this name into "mine" and push
        // without an error to the wrong repository. That is why the plain remote is checked for
        // being empty as well.
        s.repo.git({"remote", "add", "mine\xC2\xA0", spaced.str()});
        s.repo.git({"config", "branch.main.remote", "mine\xC2\xA0"});
        s.ok("git_push", {});
        EXPECT_EQ(trim_nl(spaced.git({"rev-parse", "refs/heads/main"})), tip);
        EXPECT_EQ(trim_nl(plain.git({"for-each-ref"})), "");
        EXPECT_EQ(config(s.repo, "branch.main.remote"), "mine\xC2\xA0");
    }
}

// An exact match wins and a match that ignores case is the second choice. Here no branch is called
// "FEATURE", so "feature" is taken, and the remote must get the local spelling, not the one in the
// request.
TEST(GitPush, BranchNamesMatchLocalBranchesCaseFirstExactly) {
    Remotes s;
    s.repo.git({"branch", "feature"});
    s.ok("git_push", {{"remote", "origin"}, {"branch", "FEATURE"}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/feature"), s.first);
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/FEATURE"), "");

    // A refspec goes to Git as given.
    s.ok("git_push", {{"remote", "origin"}, {"branch", "main:refs/heads/copy"}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/copy"), s.first);
}

TEST(GitPush, AForcedPushIsALeaseRefusedWhenTheRemoteMoved) {
    Remotes s;
    Peer peer(s.origin.path());
    const auto theirs = peer.commit("b.txt", "b\n", "theirs");
    peer.git({"push", "-q", "origin", "main"});
    // The amend makes our main diverge from the remote's. Our origin/main still names the first
    // commit while the remote already holds the peer's, so the lease expects one id and finds
    // another: Git calls that "stale info".
    s.repo.git({"commit", "-q", "--amend", "-m", "rewritten"});

    auto r = s.call("git_push", {{"force", true}});
    expect_error(r, {"non_fast_forward", "git push failed", "stale info", s.repo_id});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/main"), theirs);

    // Fetched but not taken in: still refused, the remote's commit is not in our history.
    s.ok("git_fetch", {{"remote", "origin"}});
    // The fetch has moved origin/main to the peer's commit, so the lease by itself would now hold
    // and the push would overwrite that commit. What refuses it is --force-if-includes, which asks
    // whether the fetched tip was ever part of the local branch.
    expect_error(s.call("git_push", {{"force", true}, {"remote", "origin"}, {"branch", "main"}}),
                 {"non_fast_forward", "git push failed", "[rejected]", s.repo_id});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/main"), theirs);

    // Taken in and rewritten on purpose: the forced push goes through.
    s.repo.git({"reset", "-q", "--hard", "origin/main"});
    s.repo.git({"commit", "-q", "--amend", "-m", "theirs, reworded"});
    s.ok("git_push", {{"force", true}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/main"), s.rev("HEAD"));

    // A branch the remote never had: the lease says it must not exist there yet.
    s.repo.git({"switch", "-q", "-c", "fresh"});
    // The peer creates the branch without our fetching it, so there is no origin/fresh here. The
    // lease then has an empty expected value, --force-with-lease=refs/heads/fresh: with nothing
    // after the colon, and the branch's mere existence breaks it.
    peer.git({"push", "-q", "origin", "HEAD:fresh"});
    expect_error(s.call("git_push", {{"force", true}, {"remote", "origin"}, {"branch", "fresh"}}),
                 {"non_fast_forward", "git push failed", "stale info", s.repo_id});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/fresh"), theirs);
}

TEST(GitPush, RefusedRequests) {
    Remotes s;
    // The first row breaks two rules at once and fixes their order: the remote is checked before
    // the branch. The other rows break one rule each.
    const struct {
        json req;
        std::string_view message;
    } cases[] = {
        {{{"remote", "-x"}, {"branch", "--all"}}, "Remote must not start with \"-\""},
        {{{"remote", "origin"}, {"branch", "--all"}}, "Branch must not start with \"-\""},
        {{{"branch", "main"}}, "Remote is required when a branch is given"},
        // A forced update without lease, and a deletion without confirmation, are no pushes.
        {{{"remote", "origin"}, {"branch", "+main"}}, "invalid branch name"},
        {{{"remote", "origin"}, {"branch", ":main"}}, "invalid branch name"},
    };
    for (const auto& c : cases) {
        json req = c.req;
        // The unknown id shows that the arguments are checked before the repository is looked up:
        // were it the other way round, the answer would be about the repository and not
        // invalid_argument. The row is copied first because the table is const.
        req["repo_id"] = kUnknownId;
        expect_error(s.call("git_push", req), {"invalid_argument", c.message});
    }
    // Git itself accepts a path in place of a remote's name, so this push would succeed if the
    // value were handed straight on. The name has to be one of the repository's configured
    // remotes.
    TempRepo elsewhere{true};
    expect_error(s.call("git_push", {{"remote", elsewhere.str()}, {"branch", "main"}}),
                 {"git_command_failed", "unknown remote: " + elsewhere.str(), std::nullopt, s.repo_id});
    EXPECT_EQ(trim_nl(elsewhere.git({"for-each-ref"})), "");
}

TEST(GitTagPush, PublishAndDelete) {
    Remotes s;
    s.repo.git({"tag", "-a", "v1", "-m", "one"});
    // Names as sent: " v1 " is no tag's name, and "v1" is neither published nor deleted for it.
    expect_error(s.call("git_tag_push", {{"remote", "origin"}, {"tag", " v1 "}}),
                 {"invalid_argument", "invalid tag name"});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/v1"), "");
    EXPECT_EQ(s.ok("git_tag_push", {{"remote", "origin"}, {"tag", "v1"}}), ok_answer(s));
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/v1"), s.rev("refs/tags/v1"));
    expect_error(
        s.call("git_tag_push", {{"remote", "origin"}, {"tag", "v1 "}, {"delete", true}, {"confirm", true}}),
        {"invalid_argument", "invalid tag name"});
    // Had the trailing blank been trimmed, this confirmed deletion would have removed "v1".
    EXPECT_NE(s.remote_rev(s.origin, "refs/tags/v1"), "");

    // A tag whose name ends in white space beyond ASCII is a name Git gives a tag: it is pushed and
    // deleted as listed, and its neighbour "v1" is left alone.
    const std::string spaced = "v1\u00a0";
    s.repo.git({"tag", spaced, "HEAD"});
    EXPECT_EQ(s.ok("git_tag_push", {{"remote", "origin"}, {"tag", spaced}}), ok_answer(s));
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/" + spaced), s.rev("refs/tags/" + spaced));
    s.ok("git_tag_push", {{"remote", "origin"}, {"tag", spaced}, {"delete", true}, {"confirm", true}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/" + spaced), "");
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/v1"), s.rev("refs/tags/v1"));

    expect_error(s.call("git_tag_push", {{"remote", "origin"}, {"tag", "v1"}, {"delete", true}}),
                 {"invalid_argument", "destructive operation requires confirm: true"});
    EXPECT_NE(s.remote_rev(s.origin, "refs/tags/v1"), "");
    s.ok("git_tag_push", {{"remote", "origin"}, {"tag", "v1"}, {"delete", true}, {"confirm", true}});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/v1"), "");

    // A tag that does not exist comes back as Git's failure.
    expect_error(s.call("git_tag_push", {{"remote", "origin"}, {"tag", "nope"}}),
                 {"git_command_failed", "git push failed", "src refspec refs/tags/nope does not match any",
                  s.repo_id});
}

TEST(GitTagPush, ANameIsNeverAPattern) {
    Remotes s;
    s.repo.git({"tag", "v1"});
    s.repo.git({"tag", "v2"});
    s.repo.git({"push", "-q", "origin", "v1", "v2"});
    // v3 stays local on purpose. A pattern such as "v*" that got through would publish it on a
    // push, or remove v1 and v2 on a deletion, so either slip changes the published list.
    s.repo.git({"tag", "v3"});
    const auto published = [&] {
        return test::lines(s.origin.git({"for-each-ref", "--format=%(refname)", "refs/tags"}));
    };
    const std::vector<std::string> before = published();
    // Stops here if the setup did not publish both tags; comparing against an empty list would
    // prove little about deletions.
    ASSERT_EQ(before.size(), 2u);
    for (const char* tag : {"*", "v*", "v?", "v[1-3]", "v1..v2"}) {
        // These errors carry the repository's id, unlike the ones for blanks and colons in the
        // table of refused requests, which come back even for an unknown repository. Names of this
        // kind are thus refused at a later step, once the repository is known.
        expect_error(s.call("git_tag_push", {{"remote", "origin"}, {"tag", tag}}),
                     {"invalid_argument", "invalid tag name", std::nullopt, s.repo_id});
        expect_error(
            s.call("git_tag_push", {{"remote", "origin"}, {"tag", tag}, {"delete", true}, {"confirm", true}}),
            {"invalid_argument", "invalid tag name", std::nullopt, s.repo_id});
        EXPECT_EQ(published(), before) << tag;
    }
    EXPECT_EQ(s.ok("git_tag_push", {{"remote", "origin"}, {"tag", "v3"}}), ok_answer(s));
    EXPECT_EQ(published().size(), 3u);
}

TEST(GitTagPush, RefusedRequests) {
    Remotes s;
    // The rows also fix the order of the checks. A deletion without confirmation is reported
    // before the empty tag, and blank values before a leading dash. A lone no-break space counts
    // as blank, although the same character at the end of "v1" is part of a valid name.
    const struct {
        json req;
        std::string_view message;
    } cases[] = {
        {{{"remote", "origin"}, {"tag", ""}, {"delete", true}},
         "destructive operation requires confirm: true"},
        {{{"remote", " "}, {"tag", "v1"}}, "remote and tag are required"},
        {{{"remote", "origin"}, {"tag", "\u00A0"}}, "remote and tag are required"},
        {{{"remote", "-o"}, {"tag", "v1"}}, "Remote must not start with \"-\""},
        {{{"remote", "origin"}, {"tag", "-v1"}}, "Tag name must not start with \"-\""},
        {{{"remote", "origin"}, {"tag", "a b"}}, "invalid tag name"},
        {{{"remote", "origin"}, {"tag", "a\tb"}}, "invalid tag name"},
        // As sent: a blank at an end is the name's, and no reference's name holds one.
        {{{"remote", "origin"}, {"tag", "v1 "}}, "invalid tag name"},
        {{{"remote", "origin"}, {"tag", "\tv1"}}, "invalid tag name"},
        {{{"remote", "origin"}, {"tag", "v1:refs/heads/main"}}, "invalid tag name"},
    };
    for (const auto& c : cases) {
        json req = c.req;
        req["repo_id"] = kUnknownId;
        expect_error(s.call("git_tag_push", req), {"invalid_argument", c.message});
    }
    // The session's own id is used here, since whether a remote exists can only be answered from a
    // known repository.
    expect_error(s.call("git_tag_push", {{"remote", "nothere"}, {"tag", "v1"}}),
                 {"git_command_failed", "unknown remote: nothere", std::nullopt, s.repo_id});
}

// Gives one line per backup reference, its name, a space and the id it points to. The id comes
// last so that a test can cut it off the end whatever the length of the name.
std::vector<std::string> backup_targets(const TempRepo& repo) {
    return test::lines(
        repo.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/larchbow/backup"}));
}

TEST(GitRemoteBranchDelete, PinsTheTipThenDeletesOnlyThatTip) {
    Remotes s;
    s.repo.git({"switch", "-q", "-c", "feature/x"});
    const auto tip = s.local("x.txt", "x\n", "x");
    // This push also sets our origin/feature/x, and that tracking reference supplies both the
    // pinned commit and the id the deletion is leased on. Without it the request would end as
    // not_found.
    s.repo.git({"push", "-q", "origin", "feature/x"});
    s.repo.git({"switch", "-q", "main"});

    // The name as sent: " feature/x " is no branch's, and "feature/x" stays.
    expect_error(s.call("git_remote_branch_delete",
                        {{"remote", "origin"}, {"branch", " feature/x "}, {"confirm", true}}),
                 {"invalid_argument", "invalid branch name"});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/feature/x"), tip);
    EXPECT_EQ(
        s.ok("git_remote_branch_delete", {{"remote", "origin"}, {"branch", "feature/x"}, {"confirm", true}}),
        ok_answer(s));
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/feature/x"), "");
    const auto pins = backup_targets(s.repo);
    ASSERT_EQ(pins.size(), 1u);
    // The slash in the branch name becomes a dash in the pin's name, so "feature/x" on origin ends
    // up as "origin-feature-x". The last characters of the line, as many as the tip's id has, are
    // the pinned commit.
    EXPECT_NE(pins[0].find("remote-branch-delete-origin-feature-x"), std::string::npos) << pins[0];
    EXPECT_EQ(pins[0].substr(pins[0].size() - tip.size()), tip);
}

TEST(GitRemoteBranchDelete, RefusedWhenTheRemoteMovedOrWasNeverFetched) {
    Remotes s;
    s.repo.git({"push", "-q", "origin", "main:feature"});
    // Fixes our view of the branch at the first commit. The peer then moves it on, so the deletion
    // is leased on an id the remote no longer has.
    s.ok("git_fetch", {{"remote", "origin"}});
    Peer peer(s.origin.path());
    peer.git({"fetch", "-q", "origin", "feature"});
    peer.git({"switch", "-q", "-c", "feature", "origin/feature"});
    const auto theirs = peer.commit("p.txt", "p\n", "pushed since our fetch");
    peer.git({"push", "-q", "origin", "feature"});

    // Their commit is not in the tip we keep: the deletion is refused and nothing is lost.
    expect_error(
        s.call("git_remote_branch_delete", {{"remote", "origin"}, {"branch", "feature"}, {"confirm", true}}),
        {"non_fast_forward", "git push failed", "stale info", s.repo_id});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/feature"), theirs);
    // The pin is made before the push is tried and stays when the push is refused. The same count
    // further down shows that the request for the unfetched branch stopped before making one.
    EXPECT_EQ(backup_targets(s.repo).size(), 1u);

    // A branch we have never fetched: nothing to keep, so nothing is deleted.
    peer.git({"push", "-q", "origin", "feature:unseen"});
    expect_error(
        s.call("git_remote_branch_delete", {{"remote", "origin"}, {"branch", "unseen"}, {"confirm", true}}),
        {"not_found", "no remote-tracking branch origin/unseen: fetch the remote before deleting its branch",
         std::nullopt, s.repo_id});
    EXPECT_EQ(s.remote_rev(s.origin, "refs/heads/unseen"), theirs);
    EXPECT_EQ(backup_targets(s.repo).size(), 1u);
}

TEST(GitRemoteBranchDelete, RefusedRequests) {
    Remotes s;
    // Confirmation comes first here too: the opening row has an empty remote and branch as well,
    // yet only the missing confirmation is reported.
    const struct {
        json req;
        std::string_view message;
    } cases[] = {
        {{{"remote", ""}, {"branch", ""}, {"confirm", false}},
         "destructive operation requires confirm: true"},
        {{{"remote", " "}, {"branch", "x"}, {"confirm", true}}, "branch must not be empty"},
        {{{"remote", "origin"}, {"branch", "\t"}, {"confirm", true}}, "branch must not be empty"},
        {{{"remote", "-o"}, {"branch", "x"}, {"confirm", true}}, "Remote must not start with \"-\""},
        {{{"remote", "origin"}, {"branch", "-x"}, {"confirm", true}}, "Branch must not start with \"-\""},
        {{{"remote", "origin"}, {"branch", "a b"}, {"confirm", true}}, "invalid branch name"},
        {{{"remote", "origin"}, {"branch", "a:b"}, {"confirm", true}}, "invalid branch name"},
    };
    for (const auto& c : cases) {
        json req = c.req;
        req["repo_id"] = kUnknownId;
        expect_error(s.call("git_remote_branch_delete", req), {"invalid_argument", c.message});
    }
    // Unlike in git_tag_push, confirm is a required field. Leaving it out fails while the request
    // is being decoded, so the answer is a plain string and not an error record with a code.
    EXPECT_EQ(s.call("git_remote_branch_delete", {{"remote", "origin"}, {"branch", "x"}}).value,
              "invalid args `req` for command `git_remote_branch_delete`: missing field `confirm`");
    expect_error(
        s.call("git_remote_branch_delete", {{"remote", "nothere"}, {"branch", "x"}, {"confirm", true}}),
        {"git_command_failed", "unknown remote: nothere", std::nullopt, s.repo_id});
}

TEST(NetworkStall, ARemoteThatNeverAnswersEndsAsATimeoutAndTheRepositoryServesOn) {
    // The stall time, made short for the test.
    ScopedEnv limit("LARCHBOW_GIT_WAIT_LIMIT_MS", "1000");
    // OpenSSH without the account's own configuration; the run adds its stall options.
    ScopedEnv plain_ssh("GIT_SSH_COMMAND", "ssh -F /dev/null -o UserKnownHostsFile=/dev/null");
    Remotes s;
    s.repo.git({"tag", "v1"});
    const SilentListener silent;
    const std::string port = std::to_string(silent.port());
    s.repo.git({"remote", "add", "http", "http://127.0.0.1:" + port + "/r.git"});
    s.repo.git({"remote", "add", "ssh", "ssh://git@127.0.0.1:" + port + "/r.git"});
    for (const char* remote : {"http", "ssh"}) {
        // Stands in for a fetch that could never finish. Without this reference the branch
        // deletion would answer not_found before contacting the remote, and its timeout would go
        // untested.
        s.repo.git({"update-ref", std::string("refs/remotes/") + remote + "/main", s.first});
        const json calls[][2] = {
            {"git_pull", {{"remote", remote}}},
            {"git_push", {{"remote", remote}, {"branch", "main"}}},
            {"git_tag_push", {{"remote", remote}, {"tag", "v1"}}},
            {"git_remote_branch_delete", {{"remote", remote}, {"branch", "main"}, {"confirm", true}}},
        };
        // Both elements of a row are JSON values, hence the conversion of the command to a string.
        for (const auto& [command, req] : calls) {
            auto e = s.err(command.get<std::string>(), req);
            EXPECT_EQ(e["code"], "timeout") << command << " " << remote << ": " << e.dump();
            EXPECT_EQ(e["message"], "git timed out after 1s without progress") << command << " " << remote;
            EXPECT_EQ(e["repo_id"], s.repo_id);
        }
    }
    // Nothing of the runs is left holding the repository.
    EXPECT_EQ(s.ok("git_tag_push", {{"remote", "origin"}, {"tag", "v1"}}), ok_answer(s));
}

}  // namespace
}  // namespace lb
