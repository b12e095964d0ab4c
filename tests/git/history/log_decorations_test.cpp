// Decorations read from full reference names against Git's own short names, and the stash probe.
#include <gtest/gtest.h>

#include <fstream>

#include "src/git/history/log_decorations.h"
#include "src/git/history/stash_presence.h"
#include "src/git/process/parsers.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using test::TempRepo;
using Names = std::vector<std::string>;

// Checks that decorations settled from full reference names equal those read from Git's short
// names, and that the stash probe follows the stash's reflog. log_out gives the same log in either
// form, and text flattens a parsed page so that two can be compared as strings. A full page is
// parsed without remote names; settle_full_decorations then types it in place, asking its callback
// for the names only when a remote-tracking reference is present. The probe answers true for
// folders it doesn't judge, so only false is a definite answer.
std::string log_out(const TempRepo& repo, bool full) {
    std::vector<std::string> args = build_log_args(100, 0, true).argv();
    // Goes in right after the subcommand, which has to stay the first argument.
    if (full) args.insert(args.begin() + 1, "--decorate=full");
    return repo.git(args);
}

// One line for each commit, with [name|kind|remote] for each decoration and "-" for no remote. The
// order is kept, so the same decorations in another order compare unequal.
std::string text(const std::vector<CommitInfo>& page) {
    std::string s;
    for (const auto& c : page) {
        s += c.short_sha + ":";
        for (const auto& r : c.refs)
            s += " [" + r.name + "|" + ref_decoration_kind_text(r.type) + "|" + r.remote.value_or("-") + "]";
        s += "\n";
    }
    return s;
}

// A repository whose decorations cover every kind: the current branch, local branches with and
// without a "/", one whose first part is a remote's name, remote-tracking branches of a known and
// an unknown remote, a remote HEAD alias, a tag and the stash.
struct Decorated {
    Decorated() {
        c1 = repo.commit_file("f.txt", "1", "c1");
        c2 = repo.commit_file("f.txt", "2", "c2");
        c3 = repo.commit_file("f.txt", "3", "c3");
        repo.git({"branch", "feature/x", c1});
        repo.git({"branch", "plain", c2});
        // A local branch named stash next to the real refs/stash: only the full names keep the two
        // apart.
        repo.git({"branch", "stash", c2});
        repo.git({"tag", "v1", c2});
        // update-ref makes remote-tracking references without any remote being configured, so the
        // names a test returns from its callback are the only ones in play.
        repo.git({"update-ref", "refs/remotes/origin/main", c2});
        repo.git({"update-ref", "refs/remotes/fork/topic", c1});
        repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
        repo.write("f.txt", "wip");
        repo.git({"stash", "push", "-q"});
    }
    TempRepo repo;
    std::string c1, c2, c3;
};

TEST(FullDecorations, MatchGitsShortNamesWithAndWithoutRemotes) {
    Decorated d;
    const std::string full = log_out(d.repo, true);
    const std::string short_out = log_out(d.repo, false);
    for (const Names& names : {Names{}, Names{"fork"}, Names{"origin", "fork"}}) {
        // Parsed afresh for each set of names, because settling changes the page.
        auto page = parse_log_records(full, {});
        int calls = 0;
        settle_full_decorations(page, [&] {
            ++calls;
            return names;
        });
        // With no remote names Git's short names are typed by "origin" and "upstream".
        EXPECT_EQ(text(page), text(parse_log_records(short_out, names))) << names.size();
        // One call serves the whole page, although origin/main, fork/topic and origin/HEAD all
        // need the names.
        EXPECT_EQ(calls, 1);
    }
}

TEST(FullDecorations, LocalBranchNamedLikeARemoteBranchStaysLocal) {
    Decorated d;
    d.repo.git({"branch", "origin/local", d.c3});
    auto page = parse_log_records(log_out(d.repo, true), {});
    // "origin" is a known remote here, so the short name origin/local alone would look like a
    // remote-tracking branch; refs/heads/ settles it.
    settle_full_decorations(page, [] { return Names{"origin"}; });
    ASSERT_FALSE(page.empty());
    // Without this the test would also pass if the decoration were missing from the page.
    bool seen = false;
    for (const auto& c : page) {
        for (const auto& r : c.refs) {
            if (r.name != "origin/local") continue;
            seen = true;
            EXPECT_EQ(r.type, RefDecorationKind::Branch);
            EXPECT_FALSE(r.remote);
        }
    }
    EXPECT_TRUE(seen);
}

TEST(FullDecorations, RemoteNamesListedOnlyForRemoteTrackingCandidates) {
    TempRepo repo;
    const auto c1 = repo.commit_file("f.txt", "1", "c1");
    repo.git({"branch", "topic/a", c1});
    repo.git({"branch", "origin/b", c1});
    repo.git({"tag", "release/1", c1});
    auto page = parse_log_records(log_out(repo, true), {});
    int calls = 0;
    settle_full_decorations(page, [&] {
        ++calls;
        return Names{"origin"};
    });
    // A "/" in a name is not enough to ask for remotes: topic/a, origin/b and release/1 are
    // settled by their refs/heads/ and refs/tags/ prefixes.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(text(page), page[0].short_sha +
                              ": [main|head|-] [release/1|tag|-] [topic/a|branch|-] [origin/b|branch|-]\n");

    repo.git({"update-ref", "refs/remotes/origin/main", c1});
    page = parse_log_records(log_out(repo, true), {});
    settle_full_decorations(page, [&] {
        ++calls;
        return Names{"origin"};
    });
    // The count runs on from 0 above, so this one call is due to refs/remotes/origin/main alone.
    EXPECT_EQ(calls, 1);
}

TEST(FullDecorations, ShortNames) {
    // One known prefix is removed and no more, so refs/heads/refs/tags/x becomes refs/tags/x.
    // Names outside heads, tags and remotes stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"refs/heads/main", "main"},
        {"refs/heads/refs/tags/x", "refs/tags/x"},
        {"refs/tags/v1", "v1"},
        {"refs/remotes/origin/main", "origin/main"},
        {"refs/stash", "refs/stash"},
        {"refs/notes/commits", "refs/notes/commits"},
        {"HEAD", "HEAD"},
    };
    for (const auto& [full, shorter] : cases) EXPECT_EQ(short_ref_name(full), shorter) << full;
}

TEST(StashPresence, FollowsTheStashReflogOfTheCommonGitFolder) {
    TempRepo repo;
    repo.commit_file("f.txt", "1", "c1");
    EXPECT_FALSE(may_have_stash_entries(repo.path()));
    // A folder inside the work tree is not judged.
    std::filesystem::create_directories(repo.path() / "sub");
    EXPECT_TRUE(may_have_stash_entries(repo.path() / "sub"));

    test::TempDir wt_parent;
    const auto wt = wt_parent.path() / "wt";
    // In a linked work tree .git is a file and the stash's reflog lies in the main repository's
    // folder, so the probe has to find its way there.
    repo.git({"worktree", "add", "-q", "--detach", wt.string()});
    EXPECT_FALSE(may_have_stash_entries(wt));

    repo.write("f.txt", "wip");
    repo.git({"stash", "push", "-q"});
    EXPECT_TRUE(may_have_stash_entries(repo.path()));
    EXPECT_TRUE(may_have_stash_entries(wt)) << "the stash is shared by linked work trees";

    repo.git({"stash", "clear"});
    EXPECT_FALSE(may_have_stash_entries(repo.path()));
    EXPECT_FALSE(may_have_stash_entries(wt));
}

TEST(StashPresence, BareAndSeparateGitFolders) {
    TempRepo bare(true);
    // A bare repository is its own Git folder, with no .git inside.
    EXPECT_FALSE(may_have_stash_entries(bare.path()));

    test::TempDir dir;
    const auto work = dir.path() / "work";
    const auto git_dir = dir.path() / "store.git";
    ASSERT_EQ(
        test::run(dir.path(), {"git", "init", "-q", "--separate-git-dir", git_dir.string(), work.string()})
            .exit_code,
        0);
    EXPECT_FALSE(may_have_stash_entries(work));
    // Made by hand, so that the log can exist without a stash ever having been pushed.
    std::filesystem::create_directories(git_dir / "logs" / "refs");
    { std::ofstream(git_dir / "logs" / "refs" / "stash") << ""; }
    // An empty log is enough for true: its presence is what counts, not its entries, so true means
    // only that there may be some.
    EXPECT_TRUE(may_have_stash_entries(work));
    EXPECT_TRUE(may_have_stash_entries(dir.path())) << "not a repository: left to Git";
}

}  // namespace
}  // namespace lb

namespace lb {
namespace {

TEST(GitLogDecorations, LocalBranchUnderARemotesNameIsABranchThroughTheDispatcher) {
    test::RepoSession t;
    const auto c1 = t.repo.commit_file("f.txt", "1", "c1");
    t.repo.git({"remote", "add", "fork", "/nonexistent/fork.git"});
    // Shares its first part with the remote fork but lives under refs/heads/, so it must be typed
    // as a branch beside the real fork/main.
    t.repo.git({"branch", "fork/local", c1});
    t.repo.git({"update-ref", "refs/remotes/fork/main", c1});
    auto refs = t.ok("git_log", nlohmann::json::object())["commits"][0]["refs"];
    EXPECT_EQ(refs, nlohmann::json::parse(R"([{"name":"main","type":"head"},
        {"name":"fork/main","type":"remote_branch","remote":"fork"},
        {"name":"fork/local","type":"branch"}])"));
}

}  // namespace
}  // namespace lb
