// Bisect steps beside a repository of its own in an ignored folder: Git's checkout of the next
// commit to test deletes the folder with the repository's history where that commit tracks a file;
// the step is refused first and the search stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;
using test::trim_nl;

namespace fs = std::filesystem;

// "base" ignores "build/"; commits of the range track `tracked` until one takes it back; main goes
// on past them. Gives the base commit.
std::string history_tracking_for_a_while(RepoSession& s, const std::string& tracked) {
    const std::string base = s.repo.commit_file(".gitignore", "build/\n", "base");
    s.repo.commit_file("a.txt", "1\n", "one");
    s.repo.write(tracked, "tracked for a while\n");
    s.repo.git({"add", "-f", "--", tracked});
    s.repo.git({"commit", "-q", "-m", "tracks it"});
    // Most of the range tracks it, the commit Git checks out first included.
    for (int i = 2; i < 8; ++i) s.repo.commit_file("a.txt", std::to_string(i) + "\n", "more");
    s.repo.git({"rm", "-q", "--", tracked});
    s.repo.git({"commit", "-q", "-m", "takes it back"});
    s.repo.commit_file("a.txt", "last\n", "last");
    fs::remove_all(s.repo.path() / "build");
    return base;
}

TEST(BisectBesideNestedRepo, StepsThatCouldCheckOutAFileThereAreRefused) {
    struct Place {
        const char* tracked;
        const char* nested;
    };
    const Place places[] = {{"build", "build/deps/lib"}, {"build/lib", "build/lib"}};
    // How the search reaches its first checkout: at once, or by the step that marks the good end.
    struct Start {
        const char* name;
        bool good_at_start;
    };
    const Start starts[] = {{"start with both ends", true}, {"a good mark after the start", false}};
    for (const auto& p : places) {
        for (const auto& st : starts) {
            SCOPED_TRACE(std::string(p.nested) + ", " + st.name);
            RepoSession s;
            const std::string base = history_tracking_for_a_while(s, p.tracked);
            test::make_nested_repo(s.repo.path() / p.nested);
            const std::string head = s.rev("HEAD");

            CallResult r;
            if (st.good_at_start) {
                r = s.call("git_bisect_start", {{"bad", "main"}, {"good", base}});
            } else {
                s.ok("git_bisect_start", {{"bad", "main"}});
                r = s.call("git_bisect_good", {{"git_ref", base}});
            }
            test::expect_error(
                r, {"git_command_failed", test::nested_repo_in_the_way(p.nested), std::nullopt, s.repo_id});
            EXPECT_EQ(s.rev("HEAD"), head);
            EXPECT_EQ(trim_nl(s.repo.git({"branch", "--show-current"})), "main");
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / p.nested));
            // The refused mark was not recorded.
            EXPECT_EQ(s.repo.git({"for-each-ref", "refs/bisect/good-*"}), "");
        }
    }
}

// The reset goes back to the branch the search started on, by its whole name: one whose name ends in
// a no-break space is not the branch without it, which tracks nothing where the repository is.
TEST(BisectBesideNestedRepo, TheResetLooksAtTheBranchTheSearchStartedOn) {
    RepoSession s;
    const std::string base = s.repo.commit_file(".gitignore", "build/\n", "base");
    s.repo.git({"branch", "x", base});
    const std::string branch = "x\xC2\xA0";
    s.repo.git({"switch", "-q", "-c", branch});
    for (int i = 1; i < 4; ++i) s.repo.commit_file("a.txt", std::to_string(i) + "\n", "more");
    s.repo.commit_file("build", "a file where the folder is\n", "tracks it");
    s.ok("git_bisect_start", {{"bad", s.rev("HEAD")}, {"good", base}});
    const std::string testing = s.rev("HEAD");
    ASSERT_NE(testing, s.rev(branch));
    ASSERT_FALSE(fs::exists(s.repo.path() / "build"));
    test::make_nested_repo(s.repo.path() / "build/deps/lib");

    test::expect_error(
        s.call("git_bisect_reset", json::object()),
        {"git_command_failed", test::nested_repo_in_the_way("build/deps/lib"), std::nullopt, s.repo_id});
    EXPECT_EQ(s.rev("HEAD"), testing);
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
}

TEST(BisectBesideNestedRepo, SearchGoesOnBesideOneNoCommitTouches) {
    RepoSession s;
    const std::string base = history_tracking_for_a_while(s, "build");
    // "vendor/" is ignored from the start and no commit of the search tracks anything there.
    s.repo.write(".git/info/exclude", "vendor/\n");
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    s.ok("git_bisect_start", {{"bad", "main"}, {"good", base}});
    EXPECT_NE(s.rev("HEAD"), s.rev("main"));
    s.ok("git_bisect_good", json::object());
    s.ok("git_bisect_reset", json::object());
    EXPECT_EQ(trim_nl(s.repo.git({"branch", "--show-current"})), "main");
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

// What can stand at ".git/BISECT_HEAD" that Git can't resolve: Git then checks out as in any search.
struct UnreadableBisectHead {
    const char* what;
    std::string text;  // the file's bytes; a folder when none
    bool folder = false;
};

std::vector<UnreadableBisectHead> unreadable_bisect_heads() {
    return {{"an empty file", ""},
            {"a damaged file", "not an id\n"},
            {"a folder", "", true},
            {"a reference that leads nowhere", "ref: refs/heads/nowhere\n"},
            {"an id of another hash", std::string(64, 'a') + "\n"},
            {"40 letters beyond f", std::string(40, 'g') + "\n"}};
}

void plant(const RepoSession& s, const UnreadableBisectHead& h) {
    const fs::path at = s.repo.path() / ".git/BISECT_HEAD";
    if (h.folder) {
        fs::create_directory(at);
    } else {
        s.repo.write(".git/BISECT_HEAD", h.text);
    }
}

TEST(BisectBesideNestedRepo, AStepWhoseBisectHeadGitCantResolveChecksOutAndIsLookedAt) {
    for (const auto& h : unreadable_bisect_heads()) {
        SCOPED_TRACE(h.what);
        RepoSession s;
        const std::string base = history_tracking_for_a_while(s, "build");
        test::make_nested_repo(s.repo.path() / "build/deps/lib");
        s.ok("git_bisect_start", {{"bad", "main"}});
        plant(s, h);
        const std::string head = s.rev("HEAD");
        test::expect_error(
            s.call("git_bisect_good", {{"git_ref", base}}),
            {"git_command_failed", test::nested_repo_in_the_way("build/deps/lib"), std::nullopt, s.repo_id});
        EXPECT_EQ(s.rev("HEAD"), head);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
    }
}

// In a repository of the longer hash, an id of the shorter one is no id Git resolves.
TEST(BisectBesideNestedRepo, AnIdOfTheShorterHashInARepositoryOfTheLongerOneIsLookedAt) {
    RepoSession s;
    fs::remove_all(s.repo.path() / ".git");
    s.repo.git({"init", "-q", "--object-format=sha256", "-b", "main"});
    const std::string base = history_tracking_for_a_while(s, "build");
    test::make_nested_repo(s.repo.path() / "build/deps/lib");
    s.ok("git_bisect_start", {{"bad", "main"}});
    plant(s, {"an id of the shorter hash", std::string(40, 'a') + "\n"});
    test::expect_error(
        s.call("git_bisect_good", {{"git_ref", base}}),
        {"git_command_failed", test::nested_repo_in_the_way("build/deps/lib"), std::nullopt, s.repo_id});
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
}

TEST(BisectBesideNestedRepo, AResetWhoseBisectHeadGitCantResolveChecksOutAndIsLookedAt) {
    for (const auto& h : unreadable_bisect_heads()) {
        SCOPED_TRACE(h.what);
        RepoSession s;
        const std::string base = s.repo.commit_file(".gitignore", "build/\n", "base");
        for (int i = 1; i < 4; ++i) s.repo.commit_file("a.txt", std::to_string(i) + "\n", "more");
        s.repo.commit_file("build", "a file where the folder is\n", "tracks it");
        s.ok("git_bisect_start", {{"bad", s.rev("HEAD")}, {"good", base}});
        const std::string testing = s.rev("HEAD");
        ASSERT_FALSE(fs::exists(s.repo.path() / "build"));
        test::make_nested_repo(s.repo.path() / "build/deps/lib");
        plant(s, h);
        test::expect_error(
            s.call("git_bisect_reset", json::object()),
            {"git_command_failed", test::nested_repo_in_the_way("build/deps/lib"), std::nullopt, s.repo_id});
        EXPECT_EQ(s.rev("HEAD"), testing);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
    }
}

// A search started without checkouts moves BISECT_HEAD only: its steps and its reset go on beside
// a repository of its own that a checkout would delete.
TEST(BisectBesideNestedRepo, ASearchWithoutCheckoutsGoesOnBesideOne) {
    RepoSession s;
    const std::string base = history_tracking_for_a_while(s, "build");
    test::make_nested_repo(s.repo.path() / "build/deps/lib");
    s.repo.git({"bisect", "start", "--no-checkout", "main", base});
    const std::string head = s.rev("HEAD");
    s.ok("git_bisect_good", json::object());
    s.ok("git_bisect_bad", json::object());
    EXPECT_EQ(s.rev("HEAD"), head);
    s.ok("git_bisect_reset", json::object());
    EXPECT_EQ(trim_nl(s.repo.git({"branch", "--show-current"})), "main");
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
}

}  // namespace
}  // namespace lb
