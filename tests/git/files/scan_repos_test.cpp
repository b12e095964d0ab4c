// Repository scans and the existence check of remembered repositories, through the dispatcher.
// The scan of a large generated tree runs through the program itself
// (files_headless_program_test.cpp).
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "src/git/files/files.h"
#include "tests/git/files/files_test_support.h"
#include "tests/support/repo_session.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace files_test;

CallResult scan(HeadlessHost& host, const std::string& root) {
    return host.call("fs_scan_repos", json{{"rootPath", root}}.dump());
}

void make_repo(const fs::path& dir) {
    fs::create_directories(dir);
    test::run(dir, {"git", "init", "-q", "-b", "main"});
}

TEST(ScanRepos, ReportsEachRepositoryWithItsRemoteAndStopsAtIt) {
    HeadlessHost host;
    test::TempDir root;
    make_repo(root.path() / "app");
    test::run(root.path() / "app", {"git", "remote", "add", "origin", "https://example.invalid/app.git"});
    test::run(root.path() / "app", {"git", "config", "init.defaultBranch", "trunk"});
    make_repo(root.path() / "app/vendor/inner");  // inside a repository: not reported
    make_repo(root.path() / "tools/lib");
    fs::create_directories(root.path() / "plain/empty");

    auto r = scan(host, root.path().string() + "/");
    ASSERT_TRUE(r.ok) << r.value;
    auto found = json::parse(r.value);
    std::sort(found.begin(), found.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
    EXPECT_EQ(found, json::parse(R"([{"path":")" + root.path().string() + R"(/app","name":"app",
        "remote_url":"https://example.invalid/app.git","default_branch":"trunk"},
        {"path":")" + root.path().string() +
                                 R"(/tools/lib","name":"lib","remote_url":null,"default_branch":"main"}])"));
    // Keys in their fixed order, nulls written.
    EXPECT_NE(r.value.find(R"("name":"lib","remote_url":null,"default_branch":"main"})"), std::string::npos)
        << r.value;

    // A root that is a repository is the one answer, whatever lies below it.
    auto self = scan(host, (root.path() / "app").string());
    ASSERT_TRUE(self.ok) << self.value;
    auto one = json::parse(self.value);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["path"], (root.path() / "app").string());
}

TEST(ScanRepos, ARepositoryWhoseSettingsNeverArriveIsReportedWithoutThem) {
    // Each repository's settings run gets the bound of a read, made short for the test.
    test::ScopedEnv limit("LARCHBOW_GIT_WAIT_LIMIT_MS", "300");
    HeadlessHost host;
    test::TempDir root;
    make_repo(root.path() / "a-stuck");
    ASSERT_EQ(::mkfifo((root.path() / "a-stuck/.git/pipe").c_str(), 0644), 0);
    test::run(root.path() / "a-stuck", {"git", "config", "include.path", "pipe"});
    make_repo(root.path() / "b-fine");
    test::run(root.path() / "b-fine", {"git", "remote", "add", "origin", "https://example.invalid/b.git"});

    auto r = scan(host, root.path().string());
    ASSERT_TRUE(r.ok) << r.value;
    auto found = json::parse(r.value);
    std::sort(found.begin(), found.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
    ASSERT_EQ(found.size(), 2u) << r.value;
    EXPECT_EQ(found[0]["name"], "a-stuck");
    EXPECT_TRUE(found[0]["remote_url"].is_null());
    EXPECT_EQ(found[1]["remote_url"], "https://example.invalid/b.git");
}

// The settings of many repositories are read side by side: each answer entry still carries its own
// repository's settings, in the order the walk found them, with stuck reads among them.
TEST(ScanRepos, ManyRepositoriesKeepTheirOwnSettingsAndTheWalksOrder) {
    test::ScopedEnv limit("LARCHBOW_GIT_WAIT_LIMIT_MS", "300");
    HeadlessHost host;
    test::TempDir root;
    for (int i = 0; i < 40; ++i) {
        const auto dir = root.path() / ("g" + std::to_string(i % 3)) / ("r" + std::to_string(i));
        make_repo(dir);
        if (i % 9 == 4) {
            ASSERT_EQ(::mkfifo((dir / ".git/pipe").c_str(), 0644), 0);
            test::run(dir, {"git", "config", "include.path", "pipe"});
        } else {
            test::run(dir,
                      {"git", "remote", "add", "origin", "https://example.invalid/r" + std::to_string(i)});
        }
    }
    auto r = scan(host, root.path().string());
    ASSERT_TRUE(r.ok) << r.value;
    auto found = json::parse(r.value);
    const auto walked = walk_repos(root.path().string(), 5);
    ASSERT_EQ(found.size(), walked.size());
    ASSERT_EQ(found.size(), 40u);
    for (std::size_t k = 0; k < walked.size(); ++k) {
        EXPECT_EQ(found[k]["path"], walked[k].second);
        const std::string name = found[k]["name"];
        const int i = std::stoi(name.substr(1));
        if (i % 9 == 4) {
            EXPECT_TRUE(found[k]["remote_url"].is_null()) << name;
        } else {
            EXPECT_EQ(found[k]["remote_url"], "https://example.invalid/r" + std::to_string(i)) << name;
        }
    }
}

TEST(ScanRepos, PassesOverLinksLinkedWorktreesAndSkippedFolders) {
    HeadlessHost host;
    test::TempDir root, elsewhere;
    make_repo(elsewhere.path() / "far");
    fs::create_directories(root.path() / "a");
    fs::create_directory_symlink(elsewhere.path() / "far", root.path() / "a/link-to-repo");
    fs::create_directory_symlink(root.path(), root.path() / "a/loop");
    for (const char* skipped : {"node_modules", "dist", "target", ".cache"})
        make_repo(root.path() / skipped / "r");
    // A ".git" file (a linked worktree or a submodule) does not mark a repository for the scan.
    fs::create_directories(root.path() / "wt");
    std::ofstream(root.path() / "wt/.git") << "gitdir: /nowhere\n";
    auto r = scan(host, root.path().string());
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "[]");
}

// A file system mounted below the root (a projects folder mounted under home) is walked within the
// same bounds: its repositories are found, its nested ones, links and skipped folders are not, and
// neither is one below the depth limit. Making a mount takes root: elsewhere the test skips.
TEST(ScanRepos, FollowsAFileSystemMountedBelowTheRoot) {
    HeadlessHost host;
    test::TempDir root;
    const fs::path mount = root.path() / "home/projects";
    fs::create_directories(mount);
    if (::mount("scan-test", mount.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount};
    make_repo(mount / "app");
    make_repo(mount / "app/inner");
    make_repo(mount / "node_modules/dep");
    make_repo(mount / "a/b/deep");  // depth 5 from the root: found
    make_repo(mount / "a/b/c/too-deep");
    fs::create_directory_symlink(mount / "app", mount / "link");

    auto r = scan(host, root.path().string());
    ASSERT_TRUE(r.ok) << r.value;
    std::vector<std::string> paths;
    for (const auto& f : json::parse(r.value)) paths.push_back(f["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(mount / "a/b/deep").string(), (mount / "app").string()}));
}

TEST(ScanRepos, RefusesAnEmptyRootAndAnythingButAFolder) {
    HeadlessHost host;
    test::TempDir root;
    std::ofstream(root.path() / "file.txt") << "x";
    const std::pair<std::string, std::string> cases[] = {
        {"", "root path is required"},
        {(root.path() / "file.txt").string(), "not a directory: " + (root.path() / "file.txt").string()},
        {(root.path() / "missing").string(), "not a directory: " + (root.path() / "missing").string()},
        // White space alone names no folder, by any of its kinds.
        {"   ", "root path is required"},
        {"\t\n ", "root path is required"},
        {" \r\n\v\f", "root path is required"},
        {"\xc2\xa0\xe3\x80\x80", "root path is required"},
        // Around other text it is taken as sent: white space is part of a name.
        {" " + root.path().string() + " ", "not a directory:  " + root.path().string() + " "},
    };
    for (const auto& [path, message] : cases) {
        auto r = scan(host, path);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.value, message);
    }
}

TEST(RepoPathsExist, OneAnswerPerPathInOrder) {
    HeadlessHost host;
    test::TempDir root;
    make_repo(root.path() / "r");
    fs::create_directories(root.path() / "wt");
    std::ofstream(root.path() / "wt/.git") << "gitdir: /nowhere\n";
    const json paths = {"",
                        "   ",
                        (root.path() / "r").string(),
                        (root.path() / "wt").string(),
                        (root.path() / "gone").string(),
                        root.path().string()};
    auto r = host.call("fs_repo_paths_exist", json{{"paths", paths}}.dump());
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "[false,false,true,true,false,false]");
    auto none = host.call("fs_repo_paths_exist", R"({"paths":[]})");
    EXPECT_EQ(none.value, "[]");
}

}  // namespace
}  // namespace lb
