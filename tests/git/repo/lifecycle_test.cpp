// Opening, activating and closing repositories through the dispatcher.
#include <gtest/gtest.h>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

TEST(RepoOpen, OneFolderKeepsOneIdAndTheTextOfItsFirstOpening) {
    HeadlessHost host;
    TempRepo repo;
    TempDir links;
    fs::create_directory_symlink(repo.path(), links.path() / "via-link");

    // The folder as sent: with blanks around it, it is not there.
    EXPECT_EQ(error_of(call(host, "repo_open", json{{"path", "  " + repo.str() + "\t\n"}})),
              error_text("invalid_path", "path does not exist:   " + repo.str() + "\t\n"));
    auto first = call(host, "repo_open", json{{"path", repo.str()}});
    ASSERT_TRUE(first.ok) << first.text;
    const auto id = first.value["repo_id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    // Keys in declaration order; the unborn branch by name.
    EXPECT_EQ(first.text, ojson::object({{"repo_id", id},
                                         {"path", repo.str()},
                                         {"name", repo.path().filename().string()},
                                         {"branch", "main"},
                                         {"is_bare", false}})
                              .dump());
    for (const auto& spelling :
         {repo.str(), repo.str() + "/", (links.path() / "via-link").string(), repo.str() + "/./"}) {
        auto again = call(host, "repo_open", json{{"path", spelling}});
        ASSERT_TRUE(again.ok) << again.text;
        EXPECT_EQ(again.text, first.text) << spelling;
    }
}

TEST(RepoOpen, NameOfAPathWithATrailingSeparatorIsTheFolderName) {
    HeadlessHost host;
    TempRepo repo;
    auto a = call(host, "repo_open", json{{"path", repo.str() + "/"}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["name"], repo.path().filename().string());
    EXPECT_EQ(a.value["path"], repo.str() + "/");
}

TEST(RepoOpen, NameOfAPathEndingInParentFolderIsRepo) {
    HeadlessHost host;
    TempRepo repo;
    fs::create_directory(repo.path() / "sub");
    auto a = call(host, "repo_open", json{{"path", repo.str() + "/sub/.."}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["name"], "repo");
    EXPECT_EQ(a.value["path"], repo.str() + "/sub/..");
}

TEST(RepoOpen, BranchIsProbedAfreshOnEveryOpening) {
    HeadlessHost host;
    TempRepo repo;
    auto sha = repo.commit_file("a.txt", "a\n", "first");
    EXPECT_EQ(call(host, "repo_open", json{{"path", repo.str()}}).value["branch"], "main");
    repo.git({"checkout", "-q", "--detach", sha});
    auto detached = call(host, "repo_open", json{{"path", repo.str()}});
    EXPECT_EQ(detached.value["branch"], "(" + trim_nl(repo.git({"rev-parse", "--short", "HEAD"})) + ")");
}

TEST(RepoOpen, RefusesWhatIsNoRepository) {
    HeadlessHost host;
    TempDir dir;
    TempRepo bare(true);
    fs::create_directory(dir.path() / "plain");
    struct Case {
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {(dir.path() / "missing").string(),
         error_text("invalid_path", "path does not exist: " + (dir.path() / "missing").string())},
        // A blank path is no path: it is never looked up (relative to the program's own folder).
        {"", error_text("invalid_path", "path must not be empty")},
        {"   ", error_text("invalid_path", "path must not be empty")},
        {"\u3000\t", error_text("invalid_path", "path must not be empty")},
        {(dir.path() / "plain").string(),
         error_text("not_a_git_repo", "not a git repository: " + (dir.path() / "plain").string())},
        // A bare repository has no ".git" entry of its own.
        {bare.str(), error_text("not_a_git_repo", "not a git repository: " + bare.str())},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call(host, "repo_open", json{{"path", c.path}})), c.want);
}

TEST(RepoOpen, LinkedWorktreeWithAGitFileOpens) {
    HeadlessHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    TempDir dir;
    const auto wt = dir.path() / "wt";
    repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
    ASSERT_TRUE(fs::is_regular_file(wt / ".git"));
    auto a = call(host, "repo_open", json{{"path", wt.string()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["branch"], "side");
    EXPECT_EQ(a.value["name"], "wt");
}

TEST(RepoActivate, RefreshesTheBranchAndAnswersForADeletedFolder) {
    HeadlessHost host;
    TempDir dir;
    std::string id;
    fs::path path;
    {
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "first");
        id = open_repo(host, repo.path());
        path = repo.path();
        repo.git({"checkout", "-q", "-b", "topic"});
        auto a = call(host, "repo_activate", json{{"repo_id", id}});
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, ojson::object({{"repo_id", id},
                                         {"path", path.string()},
                                         {"name", path.filename().string()},
                                         {"branch", "topic"},
                                         {"is_bare", false}})
                              .dump());
    }
    // The folder is gone: still answered, with an empty branch.
    auto gone = call(host, "repo_activate", json{{"repo_id", id}});
    ASSERT_TRUE(gone.ok) << gone.text;
    EXPECT_EQ(gone.value["branch"], "");
    EXPECT_EQ(gone.value["is_bare"], false);

    EXPECT_EQ(error_of(call(host, "repo_activate", json{{"repo_id", "nope"}})),
              error_text("repo_not_found", "unknown repo_id: nope", nullptr, "nope"));
}

TEST(RepoClose, ForgetsTheIdOnceAndAReopeningGetsANewOne) {
    HeadlessHost host;
    TempRepo repo;
    const auto id = open_repo(host, repo.path());
    auto closed = call(host, "repo_close", json{{"repo_id", id}});
    ASSERT_TRUE(closed.ok) << closed.text;
    EXPECT_EQ(closed.text, ojson::object({{"repo_id", id}, {"ok", true}}).dump());

    const auto unknown = error_text("repo_not_found", "unknown repo_id: " + id, nullptr, id);
    EXPECT_EQ(error_of(call(host, "repo_close", json{{"repo_id", id}})), unknown);
    EXPECT_EQ(error_of(call(host, "git_status", json{{"repo_id", id}})), unknown);
    EXPECT_EQ(error_of(call(host, "repo_activate", json{{"repo_id", id}})), unknown);

    const auto reopened = open_repo(host, repo.path());
    EXPECT_FALSE(reopened.empty());
    EXPECT_NE(reopened, id);
}

// A repository opened through a link that is then pointed at another repository: the link's id
// stood for the first folder, and no command of it may reach the other one (a hard reset there
// would take that repository's edit). The id is refused from then on, the first folder opened by
// its own path gets an id of its own, and the link opened again names what it points at now.
TEST(RepoOpen, AnIdOpenedThroughALinkNeverReachesTheFolderTheLinkIsMovedTo) {
    HeadlessHost host;
    TempRepo first, other;
    first.commit_file("a.txt", "first\n", "first");
    other.commit_file("a.txt", "other\n", "other");
    other.write("a.txt", "other's edit\n");
    TempDir links;
    const fs::path link = links.path() / "via-link";
    fs::create_directory_symlink(first.path(), link);
    const auto id = open_repo(host, link);
    fs::remove(link);
    fs::create_directory_symlink(other.path(), link);

    const auto unknown = error_text("repo_not_found", "unknown repo_id: " + id, nullptr, id);
    EXPECT_EQ(error_of(call(host, "git_reset", json{{"repo_id", id}, {"mode", "hard"}, {"confirm", true}})),
              unknown);
    EXPECT_EQ(other.read("a.txt"), "other's edit\n");
    EXPECT_EQ(error_of(call(host, "repo_activate", json{{"repo_id", id}})), unknown);

    const auto by_real_path = open_repo(host, first.path());
    EXPECT_NE(by_real_path, id);
    EXPECT_EQ(error_of(call(host, "git_status", json{{"repo_id", id}})), unknown);
    const auto through_link = open_repo(host, link);
    EXPECT_NE(through_link, id);
    EXPECT_NE(through_link, by_real_path);
    EXPECT_EQ(open_repo(host, other.path()), through_link);

    // Pointed back, the link is the first folder again, under the id that folder has now.
    fs::remove(link);
    fs::create_directory_symlink(first.path(), link);
    EXPECT_EQ(open_repo(host, link), by_real_path);
    EXPECT_EQ(error_of(call(host, "git_status", json{{"repo_id", id}})), unknown);
}

// HEAD attached to a reference that is no branch: the answers that probe the current branch name
// it as Git's `symbolic-ref --short HEAD` does (the table of names is in the process layer's
// tests): opening, activating, and the log, which places the stash entries made on it. (The
// status answers the same text: status_branch_test.cpp.)
TEST(RepoOpen, AHeadOutsideTheBranchesShowsGitsShortNameInEveryAnswer) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a\n", "first");
    const std::string base = s.rev("HEAD");
    // Git names the branch of an entry made while HEAD points there "(no branch)": these two were
    // made on branches, the first on one named like the reference and deleted since.
    s.repo.git({"switch", "-q", "-c", "origin/main"});
    s.repo.write("a.txt", "kept\n");
    s.repo.git({"stash", "push", "-q", "-m", "kept"});
    const std::string kept = s.rev("stash@{0}");
    s.repo.git({"switch", "-q", "main"});
    s.repo.git({"branch", "-q", "-D", "origin/main"});
    s.repo.write("a.txt", "elsewhere\n");
    s.repo.git({"stash", "push", "-q", "-m", "elsewhere"});
    s.repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    s.repo.git({"symbolic-ref", "HEAD", "refs/remotes/origin/main"});

    EXPECT_EQ(call(s.host, "repo_open", json{{"path", s.repo.str()}}).value["branch"], "origin/main");
    EXPECT_EQ(call(s.host, "repo_activate", json{{"repo_id", s.repo_id}}).value["branch"], "origin/main");
    EXPECT_EQ(RepoSession::shas(s.ok("git_log")), (std::vector<std::string>{kept, base}));

    s.repo.git({"tag", "v1"});
    s.repo.git({"symbolic-ref", "HEAD", "refs/tags/v1"});
    EXPECT_EQ(call(s.host, "repo_activate", json{{"repo_id", s.repo_id}}).value["branch"], "v1");
}

TEST(RepoOpen, UndecodableRequestIsAPlainText) {
    HeadlessHost host;
    auto r = host.call("repo_open", R"({"req":{"path":5}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.rfind("invalid args `req` for command `repo_open`: ", 0), 0u) << r.value;
    auto missing = host.call("repo_close", "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.find("command repo_close missing required key req"), std::string::npos)
        << missing.value;
}

}  // namespace
}  // namespace lb
