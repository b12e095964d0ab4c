// git_log and git_log_file through the real dispatcher on real temporary repositories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;
using test::trim_nl;
using Shas = std::vector<std::string>;

// A commit of `rel` made at `secs`, returning its id.
std::string commit_at(test::TempRepo& repo, const std::string& rel, const std::string& content,
                      const std::string& message, long long secs) {
    repo.write(rel, content);
    repo.git({"add", "--", rel});
    // The fixed time makes newest first the order the test chose, even when commits are made
    // within the same second.
    repo.git_at(secs, {"commit", "-q", "-m", message});
    return trim_nl(repo.git({"rev-parse", "HEAD"}));
}

// A stash of a change to `rel`, returning the stash commit's id.
std::string stash_change(test::TempRepo& repo, const std::string& rel, const std::string& content) {
    // The file must be tracked already and the content must differ from HEAD, because stash push
    // leaves untracked files alone and makes no entry when nothing changed.
    repo.write(rel, content);
    repo.git({"stash", "push", "-q", "-m", "wip"});
    return trim_nl(repo.git({"rev-parse", "refs/stash"}));
}

// Keeps the order of the decorations, so a commit that carries both refs/stash and an entry name
// gives both, in that order.
Shas stash_names(const json& commit) {
    Shas out;
    for (const auto& r : commit["refs"]) {
        if (r["type"] == "stash") out.push_back(r["name"]);
    }
    return out;
}

// Five commits c1..c5 on main, each one second after the other.
struct Linear : RepoSession {
    Linear() {
        for (int i = 1; i <= 5; ++i)
            c.push_back(
                commit_at(repo, "f.txt", std::to_string(i), "c" + std::to_string(i), 1'600'000'000 + i));
    }
    Shas c;  // c[0] is c1
};

TEST(GitLog, PagesThroughHistoryNewestFirst) {
    Linear t;
    struct Case {
        json req;
        Shas expected;
    };
    // With five commits, skip 4 leaves c1 alone even though two were asked for. A max_count of 0
    // is raised to 1 and gives c5, while an empty request takes the default count, which is more
    // than the five there are.
    const Case cases[] = {
        {{{"max_count", 2}}, {t.c[4], t.c[3]}},
        {{{"max_count", 2}, {"skip", 2}}, {t.c[2], t.c[1]}},
        {{{"max_count", 2}, {"skip", 4}}, {t.c[0]}},
        {{{"max_count", 2}, {"skip", 40}}, {}},
        // Git counts a skip in a signed 32-bit number: the larger ones, up to the largest the
        // request takes, are past the end too.
        {{{"max_count", 2}, {"skip", 2147483647u}}, {}},
        {{{"max_count", 2}, {"skip", 2147483648u}}, {}},
        {{{"max_count", 2}, {"skip", 4294967295u}}, {}},
        {{{"max_count", 0}}, {t.c[4]}},
        {json::object(), {t.c[4], t.c[3], t.c[2], t.c[1], t.c[0]}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(RepoSession::shas(t.ok("git_log", k.req)), k.expected) << k.req.dump();
    // One more than a u32 can hold: the request itself is refused, where 4294967295 above is still
    // a valid skip past the end.
    const auto over = t.call("git_log", {{"skip", 4294967296u}});
    EXPECT_FALSE(over.ok);
    EXPECT_NE(over.value.find("expected u32"), std::string::npos) << over.value;
}

TEST(GitLog, DefaultPageHoldsFifty) {
    RepoSession t;
    for (int i = 0; i < 55; ++i) t.repo.git({"commit", "-q", "--allow-empty", "-m", "n" + std::to_string(i)});
    EXPECT_EQ(t.ok("git_log", json::object())["commits"].size(), 50u);
    // A null max_count is treated like a missing one, so the default of 50 applies and skip 50
    // leaves 5 of the 55 commits.
    EXPECT_EQ(t.ok("git_log", {{"max_count", nullptr}, {"skip", 50}})["commits"].size(), 5u);
}

TEST(GitLog, DecorationsAreTypedByTheRepositorysRemotes) {
    Linear t;
    // Each reference gets a commit of its own, v1 on c4, origin/main on c3, fork/main on c2 and
    // feature/x on c1, so a[1] to a[4] each show a single decoration.
    t.repo.git({"tag", "v1", t.c[3]});
    t.repo.git({"update-ref", "refs/remotes/origin/main", t.c[2]});
    t.repo.git({"update-ref", "refs/remotes/fork/main", t.c[1]});
    t.repo.git({"branch", "feature/x", t.c[0]});

    // No remotes configured: "origin" and "upstream" stand for remote names.
    auto a = t.ok("git_log", json::object())["commits"];
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0]["refs"], json::parse(R"([{"name":"main","type":"head"}])"));
    EXPECT_EQ(a[1]["refs"], json::parse(R"([{"name":"v1","type":"tag"}])"));
    EXPECT_EQ(a[2]["refs"],
              json::parse(R"([{"name":"origin/main","type":"remote_branch","remote":"origin"}])"));
    EXPECT_EQ(a[3]["refs"], json::parse(R"([{"name":"fork/main","type":"branch"}])"));
    EXPECT_EQ(a[4]["refs"], json::parse(R"([{"name":"feature/x","type":"branch"}])"));

    // With a single remote named fork, its branches are remote branches and origin/main is not.
    t.repo.git({"remote", "add", "fork", "/nonexistent/fork.git"});
    auto b = t.ok("git_log", json::object())["commits"];
    EXPECT_EQ(b[2]["refs"], json::parse(R"([{"name":"origin/main","type":"branch"}])"));
    EXPECT_EQ(b[3]["refs"], json::parse(R"([{"name":"fork/main","type":"remote_branch","remote":"fork"}])"));
    EXPECT_EQ(b[4]["refs"], json::parse(R"([{"name":"feature/x","type":"branch"}])"));

    // Once detached, c5 carries both HEAD and main, so only the first decoration is compared.
    t.repo.git({"checkout", "-q", "--detach", t.c[4]});
    EXPECT_EQ(t.ok("git_log", {{"max_count", 1}})["commits"][0]["refs"][0],
              json::parse(R"({"name":"HEAD","type":"head"})"));
}

// How many times Git ran `git remote -v` during `calls` calls of git_log on `repo_id`.
int remote_listings(RepoSession& t, const std::string& repo_id, int calls) {
    test::TempDir dir;
    const auto trace = (dir.path() / "trace").string();
    // An absolute path in GIT_TRACE makes Git append its trace to that file. It is set in the
    // test's own environment for the Git runs to inherit, and unset before counting so that later
    // commands aren't traced.
    setenv("GIT_TRACE", trace.c_str(), 1);
    for (int i = 0; i < calls; ++i) t.ok("git_log", {{"repo_id", repo_id}});
    unsetenv("GIT_TRACE");
    int n = 0;
    // The git log runs write to the same trace, so only lines that end in the exact remote listing
    // are counted.
    for (const auto& line : test::lines(test::read_bytes(trace)))
        if (line.ends_with("built-in: git remote -v")) ++n;
    return n;
}

// The decoration named `name` of the newest commit of git_log on `repo_id`.
json decoration(RepoSession& t, const std::string& repo_id, std::string_view name) {
    const auto answer = t.ok("git_log", {{"repo_id", repo_id}, {"max_count", 1}});
    for (const auto& r : answer["commits"][0]["refs"])
        if (r["name"] == std::string(name)) return r;
    // Becomes a JSON null, so that comparing a missing decoration with an expected object fails
    // the test and doesn't throw.
    return nullptr;
}

TEST(GitLog, RemoteNamesAreListedAgainOnlyWhenTheConfigurationChanges) {
    RepoSession t;
    // All the references below point at this one commit because decoration() looks only at the
    // newest one.
    const auto c1 = t.repo.commit_file("f.txt", "1", "c1");
    t.repo.git({"update-ref", "refs/remotes/origin/main", c1});
    t.repo.git({"update-ref", "refs/remotes/fork/main", c1});
    t.repo.git({"update-ref", "refs/remotes/mine/x", c1});
    t.repo.git({"remote", "add", "fork", "/nonexistent/fork.git"});
    const json origin_branch = {{"name", "origin/main"}, {"type", "branch"}};
    const json origin_remote = {{"name", "origin/main"}, {"type", "remote_branch"}, {"remote", "origin"}};
    const json mine_branch = {{"name", "mine/x"}, {"type", "branch"}};
    const json mine_remote = {{"name", "mine/x"}, {"type", "remote_branch"}, {"remote", "mine"}};

    // The first call lists the remotes and the next two reuse the names. This has to be the
    // session's first git_log, or the names would be held already and the count would be 0.
    EXPECT_EQ(remote_listings(t, t.repo_id, 3), 1) << "pages of an unchanged repository";
    EXPECT_EQ(decoration(t, t.repo_id, "origin/main"), origin_branch);
    EXPECT_EQ(decoration(t, t.repo_id, "fork/main"),
              (json{{"name", "fork/main"}, {"type", "remote_branch"}, {"remote", "fork"}}));
    t.repo.git({"remote", "add", "origin", "/nonexistent/origin.git"});
    EXPECT_EQ(decoration(t, t.repo_id, "origin/main"), origin_remote);
    // The decoration call just above has already picked up the new remote, so two more pages list
    // nothing.
    EXPECT_EQ(remote_listings(t, t.repo_id, 2), 0);

    // A linked work tree shares the common configuration and may have one of its own.
    test::TempDir parent;
    const auto wt = parent.path() / "wt";
    t.repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
    const auto wt_id = test::register_repo_in(t.host, wt);
    // The work tree is registered under its own id and needs one listing of its own, although the
    // main repository's names are already held.
    EXPECT_EQ(remote_listings(t, wt_id, 2), 1);
    t.repo.git({"remote", "remove", "origin"});  // which removes its remote-tracking branches too
    // Put back so that there is a decoration whose type can be checked. Both ids must now call it
    // a plain branch, since the removed remote was in the configuration they share.
    t.repo.git({"update-ref", "refs/remotes/origin/main", c1});
    EXPECT_EQ(decoration(t, wt_id, "origin/main"), origin_branch);
    EXPECT_EQ(decoration(t, t.repo_id, "origin/main"), origin_branch);

    // With more than one work tree, Git accepts config --worktree only when this extension is on.
    t.repo.git({"config", "extensions.worktreeConfig", "true"});
    // Asked before the write below, so that names without "mine" are already held and the next
    // answer proves that they were listed again.
    EXPECT_EQ(decoration(t, wt_id, "mine/x"), mine_branch);
    // The url key alone makes "mine" a remote, and only for this work tree: the main repository
    // goes on showing mine/x as a branch.
    test::git_in(wt, {"config", "--worktree", "remote.mine.url", "/nonexistent/mine.git"});
    EXPECT_EQ(decoration(t, wt_id, "mine/x"), mine_remote);
    EXPECT_EQ(decoration(t, t.repo_id, "mine/x"), mine_branch);
    // Each id was asked since the last change, so neither has to list again.
    EXPECT_EQ(remote_listings(t, wt_id, 2) + remote_listings(t, t.repo_id, 2), 0);
}

TEST(GitLog, ReferenceSelection) {
    Linear t;
    t.repo.git({"checkout", "-q", "-b", "side", t.c[2]});
    // Its time is 95 seconds after c5's, so side comes first whenever both branches are walked.
    auto side = commit_at(t.repo, "s.txt", "s", "side work", 1'600'000'100);
    t.repo.git({"checkout", "-q", "main"});
    // The product's own namespace never shows up in history.
    auto hidden_tip =
        trim_nl(t.repo.git({"commit-tree", "-p", t.c[4], "-m", "backup", t.rev("HEAD^{tree}")}));
    // A child of c5 that no branch holds: a walk over all references that included it would add a
    // seventh commit to the first case.
    t.repo.git({"update-ref", "refs/larchbow/backup/1-x", hidden_tip});

    struct Case {
        json req;
        Shas expected;
    };
    // Hidden references matter only when all references are walked: with all_refs false, hiding
    // main changes nothing, and a solo reference wins over the same name hidden. The last case
    // shows that the larchbow namespace is left out only of the walk over all references; named as
    // a solo reference, its tip is returned above c5.
    const Case cases[] = {
        {json::object(), {side, t.c[4], t.c[3], t.c[2], t.c[1], t.c[0]}},
        {{{"hidden_refs", {"refs/heads/side"}}}, {t.c[4], t.c[3], t.c[2], t.c[1], t.c[0]}},
        {{{"all_refs", false}, {"hidden_refs", {"refs/heads/main"}}},
         {t.c[4], t.c[3], t.c[2], t.c[1], t.c[0]}},
        {{{"solo_refs", {"refs/heads/side"}}, {"hidden_refs", {"refs/heads/side"}}},
         {side, t.c[2], t.c[1], t.c[0]}},
        {{{"solo_refs", {"refs/larchbow/backup/1-x"}}, {"max_count", 2}}, {hidden_tip, t.c[4]}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(RepoSession::shas(t.ok("git_log", k.req)), k.expected) << k.req.dump();
}

TEST(GitLog, RefusesReferencesThatAreNotGraphFilters) {
    Linear t;
    const std::pair<json, std::string> cases[] = {
        {{{"all_refs", false}, {"hidden_refs", {"refs/heads/main", "refs/heads/a b"}}}, "refs/heads/a b"},
        {{{"hidden_refs", {"refs/heads/a..b"}}, {"solo_refs", {"refs/*"}}}, "refs/heads/a..b"},
        {{{"solo_refs", {"refs/heads/main", "--all"}}}, "--all"},
        {{{"solo_refs", {"refs"}}}, "refs"},
        {{{"solo_refs", {"heads/main"}}}, "heads/main"},
    };
    for (const auto& [req, ref] : cases) {
        EXPECT_EQ(t.err("git_log", req), (json{{"code", "invalid_argument"},
                                               {"message", "invalid graph filter ref: " + ref},
                                               {"git_stderr", nullptr},
                                               {"repo_id", nullptr}}))
            << req.dump();
    }
}

TEST(GitLog, FailuresOfTheMainRun) {
    Linear t;
    // The name passes the filter, so the refusal comes from Git itself. Its stderr is handed on,
    // and the error is not taken for an empty repository.
    auto e = t.err("git_log", {{"solo_refs", {"refs/heads/missing"}}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["message"], "git log failed");
    EXPECT_NE(e["git_stderr"].get<std::string>().find("refs/heads/missing"), std::string::npos);
    EXPECT_TRUE(e["repo_id"].is_null());

    // Unlike the failures above, this one carries the repo_id, namely the one that was not found.
    EXPECT_EQ(t.err("git_log", {{"repo_id", "nope"}}), (json{{"code", "repo_not_found"},
                                                             {"message", "unknown repo_id: nope"},
                                                             {"git_stderr", nullptr},
                                                             {"repo_id", "nope"}}));
}

TEST(GitLog, EmptyRepositoryHasNoCommits) {
    RepoSession t;
    // With all_refs false Git is asked for HEAD, which names no commit yet and makes git log fail;
    // the answer must still be a success with an empty list.
    for (const json& req : {json::object(), json{{"all_refs", false}}}) {
        auto r = t.call("git_log", req);
        ASSERT_TRUE(r.ok) << r.value;
        // The raw text is compared, which also pins the order of the keys.
        EXPECT_EQ(r.value, R"({"repo_id":")" + t.repo_id + R"(","commits":[]})");
    }
}

TEST(GitLog, StashCommitsJoinTheFirstPageOnlyAboveTheirBase) {
    Linear t;
    auto stash = stash_change(t.repo, "f.txt", "dirty");

    // First page: the stash commit stands directly above the commit it was made on.
    auto p1 = t.ok("git_log", {{"max_count", 2}})["commits"];
    // The page holds three commits for a max_count of 2: the stash commit is added to Git's page
    // and not counted in it.
    EXPECT_EQ(RepoSession::shas({{"commits", p1}}), (Shas{stash, t.c[4], t.c[3]}));
    // The top entry is also decorated as refs/stash by Git itself.
    EXPECT_EQ(stash_names(p1[0]), (Shas{"stash", "stash@{0}"}));
    EXPECT_EQ(p1[0]["parents"][0], t.c[4]);

    // Later pages don't repeat it, also past the end of the history.
    for (int skip : {2, 4, 40}) {
        auto p = t.ok("git_log", {{"max_count", 2}, {"skip", skip}});
        for (const auto& c : p["commits"]) EXPECT_NE(c["sha"], stash) << "skip " << skip;
    }

    // The whole history in pages of two holds every commit exactly once.
    Shas all;
    // skip counts only Git's own commits, so the added stash shifts nothing: the pages are stash,
    // c5, c4, then c3, c2, then c1, then two empty ones.
    for (int skip = 0; skip < 10; skip += 2) {
        auto page = RepoSession::shas(t.ok("git_log", {{"max_count", 2}, {"skip", skip}}));
        all.insert(all.end(), page.begin(), page.end());
    }
    EXPECT_EQ(all, (Shas{stash, t.c[4], t.c[3], t.c[2], t.c[1], t.c[0]}));
}

TEST(GitLog, StashMergeKeepsChildrenAboveParentsWhateverTheAuthorTimes) {
    RepoSession t;
    // b was rebased onto a and kept its older author time.
    auto a = commit_at(t.repo, "f.txt", "a", "a", 1'700'000'000);
    auto b = commit_at(t.repo, "f.txt", "b", "b", 1'500'000'000);
    auto stash = stash_change(t.repo, "f.txt", "dirty");
    auto commits = t.ok("git_log", json::object());
    // Sorting by time would put a, at 1700000000, above its child b, at 1500000000.
    EXPECT_EQ(RepoSession::shas(commits), (Shas{stash, b, a}));
}

TEST(GitLog, StashOfAnotherBranchIsNotMerged) {
    Linear t;
    // The branch starts at c2, so its stash has a base that isn't on the one-commit page asked for
    // below.
    t.repo.git({"checkout", "-q", "-b", "other", t.c[1]});
    auto other_stash = stash_change(t.repo, "f.txt", "other dirty");
    t.repo.git({"checkout", "-q", "main"});
    // The newer stash takes the place stash@{0} and moves the other branch's entry to stash@{1}.
    auto own = stash_change(t.repo, "f.txt", "main dirty");

    auto p = t.ok("git_log", {{"max_count", 1}});
    // Only the entry made on main joins the page, on top of the single commit asked for.
    EXPECT_EQ(RepoSession::shas(p), (Shas{own, t.c[4]}));
    EXPECT_EQ(stash_names(p["commits"][0]), (Shas{"stash", "stash@{0}"}));

    // With a detached HEAD the page names no branch and the probe gives "(id)", which no entry
    // was made on.
    t.repo.git({"checkout", "-q", "--detach", t.c[4]});
    EXPECT_EQ(RepoSession::shas(t.ok("git_log", {{"max_count", 1}})), (Shas{t.c[4]}));
    (void)other_stash;
}

TEST(GitLog, StashCommitAlreadyInThePageIsNamedInPlace) {
    Linear t;
    auto stash = stash_change(t.repo, "f.txt", "dirty");
    for (int skip : {0, 1}) {
        // The stash's own history: on the first page its commit, on the second the index commit.
        auto p =
            t.ok("git_log", {{"solo_refs", {"refs/stash"}}, {"max_count", 1}, {"skip", skip}})["commits"];
        // The stash commit is in Git's own page here, so it must be named where it stands; adding
        // it again would make two.
        ASSERT_EQ(p.size(), 1u);
        if (skip == 0) {
            EXPECT_EQ(p[0]["sha"], stash);
            EXPECT_EQ(stash_names(p[0]), (Shas{"stash", "stash@{0}"}));
        } else {
            EXPECT_NE(p[0]["sha"], stash);
            EXPECT_EQ(stash_names(p[0]), Shas{});
        }
    }
}

TEST(GitLogFile, FollowsRenamesAcrossAllReferences) {
    RepoSession t;
    auto c1 = commit_at(t.repo, "old name.txt", "line one\nline two\nline three\n", "add", 1'600'000'001);
    auto c2 =
        commit_at(t.repo, "old name.txt", "line one\nline two\nline three\nfour\n", "edit", 1'600'000'002);
    t.repo.git({"mv", "old name.txt", "new*name.txt"});
    t.repo.git_at(1'600'000'003, {"commit", "-q", "-m", "rename"});
    auto c3 = t.rev("HEAD");
    // Touches another file only, so its id is not kept and must not turn up in the file's history.
    commit_at(t.repo, "other.txt", "x", "unrelated", 1'600'000'004);
    t.repo.git({"checkout", "-q", "-b", "side"});
    // Exists only on side, yet it is expected from main, because the file log walks all
    // references.
    auto c5 = commit_at(t.repo, "new*name.txt", "line one\nline two\nline three\nfour\nfive\n", "side edit",
                        1'600'000'005);
    t.repo.git({"checkout", "-q", "main"});

    EXPECT_EQ(RepoSession::shas(t.ok("git_log_file", {{"path", "new*name.txt"}})), (Shas{c5, c3, c2, c1}));
    // The leading "./" is dropped before Git sees the path, and the count of 0 is raised to 1.
    EXPECT_EQ(RepoSession::shas(t.ok("git_log_file", {{"path", "./new*name.txt"}, {"max_count", 0}})),
              (Shas{c5}));
    // The name is taken literally, not as a pattern.
    EXPECT_EQ(t.ok("git_log_file", {{"path", "new?name.txt"}})["commits"].size(), 0u);
}

TEST(GitLogFile, Failures) {
    RepoSession t;
    // Neither the file nor any commit exists yet, and that is an empty history, not an error.
    auto r = t.call("git_log_file", {{"path", "a.txt"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"repo_id":")" + t.repo_id + R"(","commits":[]})");

    t.repo.commit_file("a.txt", "1", "one");
    EXPECT_EQ(t.err("git_log_file", {{"repo_id", "nope"}, {"path", "a.txt"}})["code"], "repo_not_found");
    auto outside = t.err("git_log_file", {{"path", "../a.txt"}});
    EXPECT_EQ(outside["code"], "path_outside_repo");
    EXPECT_TRUE(outside["repo_id"].is_null());
    auto empty = t.err("git_log_file", {{"path", ""}});
    EXPECT_EQ(empty["code"], "invalid_path");
    EXPECT_EQ(empty["message"], "path must not be empty");
    // The path lies under the repository's folder, but Git's own folder is refused with the same
    // code as a path that leaves it.
    EXPECT_EQ(t.err("git_log_file", {{"path", ".git/config"}})["code"], "path_outside_repo");
}

}  // namespace
}  // namespace lb
