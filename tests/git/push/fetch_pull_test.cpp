// Fetch and pull through the real dispatcher, with local bare repositories as remotes.
#include <gtest/gtest.h>

#include "tests/support/git_helpers.h"
#include "tests/git/push/push_support.h"

namespace lb {
namespace {

using namespace push_test;
using test::expect_error;

using lb::test::kUnknownId;

TEST(GitFetch, OneRemoteAllRemotesAndPrune) {
    Remotes s;
    TempRepo backup{true};
    s.repo.git({"remote", "add", "backup", backup.str()});
    s.repo.git({"push", "-q", "backup", "main"});
    Peer peer(s.origin.path());
    peer.git({"push", "-q", "origin", "HEAD:gone"});
    const auto theirs = peer.commit("b.txt", "b\n", "theirs");
    peer.git({"push", "-q", "origin", "main"});
    Peer other(backup.path());
    const auto on_backup = other.commit("c.txt", "c\n", "on backup");
    other.git({"push", "-q", "origin", "main"});

    // One remote, by its name as sent: with blanks around it, it is none of the repository's.
    expect_error(s.call("git_fetch", {{"remote", " origin "}}),
                 {"git_command_failed", "unknown remote:  origin ", std::nullopt, s.repo_id});
    EXPECT_EQ(s.rev("refs/remotes/origin/main"), s.first);
    EXPECT_EQ(s.ok("git_fetch", {{"remote", "origin"}}), (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_EQ(s.rev("refs/remotes/origin/main"), theirs);
    EXPECT_EQ(s.rev("refs/remotes/backup/main"), s.first);
    ASSERT_EQ(s.rev("refs/remotes/origin/gone"), s.first);

    // All remotes, pruning what the remote no longer has.
    peer.git({"push", "-q", "origin", ":gone"});
    s.ok("git_fetch", {{"remote", "   "}, {"prune", true}});
    EXPECT_EQ(s.rev("refs/remotes/backup/main"), on_backup);
    EXPECT_TRUE(s.repo.git_result({"rev-parse", "--verify", "-q", "refs/remotes/origin/gone"}).out.empty());
    // Nothing was merged: fetching leaves the branch where it was.
    EXPECT_EQ(s.rev("main"), s.first);
}

TEST(GitFetch, RefusedRemotes) {
    Remotes s;
    // Before the repository is looked up: no Git runs, even for an unknown id.
    expect_error(s.call("git_fetch", {{"repo_id", kUnknownId}, {"remote", "-o"}}),
                 {"invalid_argument", "Remote must not start with \"-\""});
    // A remote must be one the repository configures: a path or URL in its place is refused.
    TempRepo elsewhere{true};
    for (const std::string& remote : {std::string("nothere"), elsewhere.str(), "file://" + elsewhere.str()})
        expect_error(s.call("git_fetch", {{"remote", remote}}),
                     {"git_command_failed", "unknown remote: " + remote, std::nullopt, s.repo_id});
    expect_error(s.call("git_fetch", {{"repo_id", kUnknownId}}),
                 {"repo_not_found", std::string("unknown repo_id: ") + kUnknownId, std::nullopt, kUnknownId});
}

// Every command that names a remote answers one that the repository does not configure as Git's
// own failure would be classified, with a text that says what is wrong; nothing reaches the network.
TEST(NetworkCommands, AnUnknownRemoteIsAGitFailure) {
    Remotes s;
    s.repo.git({"tag", "v1"});
    const std::pair<const char*, json> cases[] = {
        {"git_fetch", {{"remote", "nosuch"}}},
        {"git_pull", {{"remote", "nosuch"}, {"branch", "main"}}},
        {"git_push", {{"remote", "nosuch"}, {"branch", "main"}}},
        {"git_tag_push", {{"remote", "nosuch"}, {"tag", "v1"}}},
        {"git_remote_branch_delete", {{"remote", "nosuch"}, {"branch", "main"}, {"confirm", true}}},
    };
    for (const auto& [command, req] : cases) {
        SCOPED_TRACE(command);
        expect_error(s.call(command, req),
                     {"git_command_failed", "unknown remote: nosuch", std::nullopt, s.repo_id});
    }
    EXPECT_EQ(s.remote_rev(s.origin, "refs/tags/v1"), "");
}

TEST(GitFetch, FailuresAreClassified) {
    Remotes s;
    // A remote whose repository is gone: Git's text comes back, under the fetch's own name.
    s.repo.git({"remote", "add", "lost", (s.origin.path() / "missing.git").string()});
    auto r = s.call("git_fetch", {{"remote", "lost"}});
    expect_error(
        r, {"git_command_failed", "git fetch failed", "does not appear to be a git repository", s.repo_id});

    // The remote listing fails when the folder is no repository any more.
    std::filesystem::rename(s.repo.path() / ".git", s.repo.path() / "moved.git");
    auto e = s.call("git_fetch", {});
    expect_error(e, {"git_command_failed", "git remote failed", "not a git repository", s.repo_id});
    std::filesystem::rename(s.repo.path() / "moved.git", s.repo.path() / ".git");
}

struct PullCase : Remotes {
    // The remote moves on by one commit touching `file`.
    std::string theirs(std::string_view file, std::string_view text) {
        Peer peer(origin.path());
        auto sha = peer.commit(file, text, "theirs");
        peer.git({"push", "-q", "origin", "main"});
        return sha;
    }
};

TEST(GitPull, FastForwardMergeAndRebase) {
    {
        PullCase s;
        const auto t = s.theirs("b.txt", "b\n");
        EXPECT_EQ(s.ok("git_pull", {}), (json{{"repo_id", s.repo_id}, {"ok", true}}));
        EXPECT_EQ(s.rev("HEAD"), t);
    }
    {
        PullCase s;
        const auto t = s.theirs("b.txt", "b\n");
        const auto mine = s.local("c.txt", "c\n", "mine");
        s.ok("git_pull", {{"mode", "merge"}, {"remote", "origin"}, {"branch", "main"}});
        EXPECT_EQ(s.rev("HEAD^1"), mine);
        EXPECT_EQ(s.rev("HEAD^2"), t);
    }
    {
        PullCase s;
        const auto t = s.theirs("b.txt", "b\n");
        s.local("c.txt", "c\n", "mine");
        s.ok("git_pull", {{"mode", "rebase"}, {"remote", "origin"}});
        EXPECT_EQ(s.rev("HEAD^"), t);
        EXPECT_EQ(trim_nl(s.repo.git({"log", "-1", "--format=%s"})), "mine");
        EXPECT_TRUE(s.repo.git_result({"rev-parse", "--verify", "-q", "HEAD^2"}).out.empty());
    }
    {
        // The configured behaviour applies when no mode is given.
        PullCase s;
        const auto t = s.theirs("b.txt", "b\n");
        s.local("c.txt", "c\n", "mine");
        s.repo.git({"config", "pull.rebase", "true"});
        s.ok("git_pull", {{"mode", "config"}});
        EXPECT_EQ(s.rev("HEAD^"), t);
    }
}

// A pull in the configured mode rebases where the branch's own setting, or else "pull.rebase", says
// so (a detached HEAD has only the latter): its starting tip is then kept in a backup, as a pull
// asked to rebase keeps it, so that the branch as it was can be had back. A pull that merges, or
// that Git refuses, keeps none.
TEST(GitPull, AConfiguredRebaseKeepsTheStartingTipInABackup) {
    const struct Row {
        std::string_view name;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string_view written;  // added to the repository's configuration file as it stands
        bool detached;
        bool rebases;
    } rows[] = {
        {"the branch's own setting", {{"branch.main.rebase", "true"}}, "", false, true},
        {"pull.rebase", {{"pull.rebase", "true"}}, "", false, true},
        {"pull.rebase recreating merges", {{"pull.rebase", "merges"}}, "", false, true},
        {"pull.rebase interactive, short", {{"pull.rebase", "i"}}, "", false, true},
        {"a boolean's other spelling", {{"branch.main.rebase", "Yes"}}, "", false, true},
        {"the key alone", {}, "[pull]\n\trebase\n", false, true},
        {"the last of two pull.rebase lines",
         {},
         "[pull]\n\trebase = true\n\trebase = false\n",
         false,
         false},
        {"the branch's false over pull.rebase",
         {{"pull.rebase", "true"}, {"branch.main.rebase", "off"}},
         "",
         false,
         false},
        {"the branch's true over pull.rebase",
         {{"pull.rebase", "false"}, {"branch.main.rebase", "1"}},
         "",
         false,
         true},
        {"another branch's setting",
         {{"branch.other.rebase", "true"}, {"pull.ff", "true"}},
         "",
         false,
         false},
        {"a fast-forward only wins", {{"pull.rebase", "true"}, {"pull.ff", "only"}}, "", false, false},
        {"none", {}, "", false, false},
        {"detached, pull.rebase", {{"pull.rebase", "true"}}, "", true, true},
        {"detached, no branch counts",
         {{"pull.rebase", "false"}, {"branch.main.rebase", "true"}, {"branch.HEAD.rebase", "true"}},
         "",
         true,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PullCase s;
        const auto t = s.theirs("b.txt", "b\n");
        const auto mine = s.local("c.txt", "c\n", "mine");
        for (const auto& [key, value] : row.settings) s.repo.git({"config", key, value});
        if (!row.written.empty()) std::ofstream(s.repo.path() / ".git/config", std::ios::app) << row.written;
        json req{{"mode", "config"}};
        if (row.detached) {
            s.repo.git({"switch", "-q", "--detach"});
            req["remote"] = "origin";
            req["branch"] = "main";
        }
        const auto r = s.call("git_pull", req);
        // What Git did: the branch's own commit replayed on theirs, or not.
        const bool rebased = r.ok && s.rev("HEAD^") == t && s.rev("HEAD") != mine &&
                             s.repo.git_result({"rev-parse", "--verify", "-q", "HEAD^2"}).out.empty();
        EXPECT_EQ(rebased, row.rebases) << error_text(r);
        const json listed = s.ok("git_backup_list");
        std::size_t kept = 0;
        for (const auto& b : listed["backups"])
            if (b["reason"] == "pull-rebase" && b["sha"] == mine) ++kept;
        EXPECT_EQ(kept, row.rebases ? 1u : 0u) << listed.dump();
        EXPECT_EQ(listed["backups"].size(), kept) << listed.dump();
    }
}

// The remote brings a file where an ignored folder holds a repository of its own: Git's merge or
// rebase would delete it with its history; the pull is refused before HEAD or the files change.
TEST(GitPull, RefusedWhereTheFetchedCommitsBringAFileOverANestedRepository) {
    struct Place {
        const char* tracked;
        const char* nested;
    };
    const Place places[] = {{"build", "build/deps/lib"}, {"build/lib", "build/lib"}};
    for (const auto& p : places) {
        for (const char* mode : {"merge", "rebase", "ff-only", "config"}) {
            SCOPED_TRACE(std::string(p.nested) + ", " + mode);
            PullCase s;
            s.theirs(p.tracked, "theirs\n");
            if (std::string(mode) != "ff-only") s.local("c.txt", "c\n", "mine");
            s.repo.write(".git/info/exclude", "build/\n");
            test::make_nested_repo(s.repo.path() / p.nested);
            const auto head = s.rev("HEAD");
            expect_error(
                s.call("git_pull", {{"mode", mode}}),
                {"git_command_failed", test::nested_repo_in_the_way(p.nested), std::nullopt, s.repo_id});
            EXPECT_EQ(s.rev("HEAD"), head);
            EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "");
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / p.nested));
        }
    }
    // A repository elsewhere leaves the pull as it was.
    PullCase s;
    const auto t = s.theirs("b.txt", "b\n");
    s.repo.write(".git/info/exclude", "build/\n");
    test::make_nested_repo(s.repo.path() / "build/deps/lib");
    s.ok("git_pull", {});
    EXPECT_EQ(s.rev("HEAD"), t);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
}

TEST(GitPull, FastForwardOnlyOnDivergedHistoryChangesNothing) {
    PullCase s;
    s.theirs("b.txt", "b\n");
    const auto mine = s.local("c.txt", "c\n", "mine");
    auto r = s.call("git_pull", {{"mode", "ff-only"}});
    expect_error(r, {"git_command_failed", "git pull failed", "fast-forward", s.repo_id});
    EXPECT_EQ(s.rev("HEAD"), mine);
    EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "");
}

TEST(GitPull, ConflictsLeaveTheOperationForTheConflictCommands) {
    for (const char* mode : {"merge", "rebase"}) {
        PullCase s;
        s.theirs("a.txt", "theirs\n");
        s.local("a.txt", "mine\n", "mine");
        auto r = s.call("git_pull", {{"mode", mode}, {"remote", "origin"}, {"branch", "main"}});
        // Git tells of the conflict on its standard output; the error carries its standard error.
        expect_error(r, {"git_command_failed", "git pull failed", "FETCH_HEAD", s.repo_id});
        const auto listed = s.ok("git_conflicts", {});
        EXPECT_EQ(listed["operation"], std::string(mode) == "merge" ? "merge" : "rebase") << mode;
        EXPECT_EQ(listed["conflicts"], json::array({"a.txt"})) << mode;
    }
}

TEST(GitPull, RefusedRequests) {
    Remotes s;
    const struct {
        json req;
        std::string_view message;
    } cases[] = {
        {{{"remote", "-x"}, {"branch", "--all"}}, "Remote must not start with \"-\""},
        {{{"remote", "origin"}, {"branch", "-b"}}, "Branch must not start with \"-\""},
        // Git would read the branch as the repository to pull from.
        {{{"branch", "main"}}, "Remote is required when a branch is given"},
        {{{"remote", " "}, {"branch", "/tmp/elsewhere"}}, "Remote is required when a branch is given"},
        // A refspec would fetch into (and may force over) a local branch.
        {{{"remote", "origin"}, {"branch", "+main:side"}}, "invalid branch name"},
    };
    for (const auto& c : cases) {
        json req = c.req;
        req["repo_id"] = kUnknownId;
        expect_error(s.call("git_pull", req), {"invalid_argument", c.message});
    }
    expect_error(s.call("git_pull", {{"remote", "nothere"}}),
                 {"git_command_failed", "unknown remote: nothere", std::nullopt, s.repo_id});
    EXPECT_EQ(
        s.call("git_pull", {{"mode", "sideways"}}).value,
        "invalid args `req` for command `git_pull`: unknown variant `sideways`, expected one of `config`, "
        "`merge`, `rebase`, `ff-only`");
}

}  // namespace
}  // namespace lb
