// The file commands end to end through the larchbow-headless program: hostile paths, the blob
// name check, the backup before a deletion, the revision forms of a blob read and a scan of a
// large generated tree.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "src/git/files/files.h"
#include "tests/git/files/files_test_support.h"
#include "tests/support/headless_program.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using namespace files_test;

// Drives the headless program with real commands against repositories on disk and compares whole
// JSON answers, null fields included, with the expected ones. Session pairs a temporary repository
// holding one commit of a.txt with one running program, and call() puts that repository's id into
// each request before sending it. The tests built on it send commands, then look at the work tree
// or ask Git to see the effect, and end with finish(), which must give 0. The folder scan needs no
// open repository, so it starts its own program on a generated tree.
struct Session {
    Session() {
        repo.commit_file("a.txt", "a\n", "first");
        if (!app.running()) {
            // ASSERT_* cannot be used in a constructor, so the failure is recorded and the
            // constructor returns early, leaving id empty.
            ADD_FAILURE() << "larchbow-headless did not start (LARCHBOW_HEADLESS)";
            return;
        }
        id = app.open_repo(repo.str());
    }
    json call(std::string_view cmd, json req) {
        // req is taken by value, so the id is added to a copy and a caller's request can be
        // reused.
        req["repo_id"] = id;
        return app.call_req(cmd, req);
    }
    // Members are destroyed in reverse order, so the program goes away before the folder it works
    // in. Keep repo declared ahead of app.
    test::TempRepo repo;
    test::HeadlessProgram app;
    std::string id;
};

// Every path goes through the read and both kinds of write; paths without a link in the last place
// also go through the work tree blob read and the deletion. The expected message is the same for
// each command, so the refusal cannot depend on which one was called.
TEST(FilesHeadlessProgram, HostilePathsAreRefusedAndChangeNothing) {
    test::TempDir outside;
    std::ofstream(outside.path() / "secret.txt") << "secret\n";
    Session s;
    ASSERT_FALSE(s.id.empty());
    const fs::path r = s.repo.path();
    fs::create_directories(r / "sub");
    fs::create_symlink(outside.path() / "secret.txt", r / "out-file");
    fs::create_directory_symlink(outside.path(), r / "out-dir");
    // The target does not exist, so a refusal has to come from where the link leads. A write that
    // followed it would create a new file outside the repository.
    fs::create_symlink(outside.path() / "missing", r / "dangling");
    // A relative target is resolved from the folder holding the link, so to-git/config means
    // .git/config of this repository.
    fs::create_directory_symlink(".git", r / "to-git");
    fs::create_symlink(".git/config", r / "to-git-config");
    fs::create_symlink("loop", r / "loop");
    // Taken after the links are made, so that the setup does not count as a change. The record
    // covers .git too, so an altered config or a new hook would show up.
    const auto repo_before = snapshot(r);
    const auto outside_before = snapshot(outside.path());

    const std::string secret = (outside.path() / "secret.txt").string();
    struct Case {
        std::string path;
        std::string code;
        std::string message;
        // A link in the last place: a deletion takes the link itself and a blob read of the work
        // tree reads it as Git does (the path it points at), so only the content commands refuse.
        bool last_link = false;
    };
    // The NUL case gives its length, 3, because a string built from the bare literal would end
    // after "a". In a/../../x the first ".." returns to the root and the second leaves it.
    // Spellings such as .GIT and ".git." are refused because some file systems treat them as .git.
    // out-dir/new/f.txt names nothing that exists, yet the link in its middle already leads
    // outside.
    const Case cases[] = {
        {"", "invalid_path", "path must not be empty"},
        {std::string("a\0b", 3), "invalid_path", "path must not contain NUL"},
        {".", "invalid_path", "path must not resolve to repo root"},
        {"sub/..", "invalid_path", "path must not resolve to repo root"},
        {"../x", "path_outside_repo", "path escapes repo root: ../x"},
        {"a/../../x", "path_outside_repo", "path escapes repo root: a/../../x"},
        {secret, "path_outside_repo", "absolute path rejected: " + secret},
        {".git/config", "path_outside_repo", "path inside .git is rejected: .git/config"},
        {".GIT/config", "path_outside_repo", "path inside .git is rejected: .GIT/config"},
        {"sub/.git/HEAD", "path_outside_repo", "path inside .git is rejected: sub/.git/HEAD"},
        {".git./config", "path_outside_repo", "path inside .git is rejected: .git./config"},
        {".Git /config", "path_outside_repo", "path inside .git is rejected: .Git /config"},
        {"out-dir/secret.txt", "path_outside_repo", "path escapes repo root: out-dir/secret.txt"},
        {"out-dir/new/f.txt", "path_outside_repo", "path escapes repo root: out-dir/new/f.txt"},
        {"to-git/config", "path_outside_repo", "path inside .git is rejected: to-git/config"},
        {"to-git/hooks/pre-commit", "path_outside_repo",
         "path inside .git is rejected: to-git/hooks/pre-commit"},
        {"out-file", "path_outside_repo", "path escapes repo root: out-file", true},
        {"dangling", "path_outside_repo", "path escapes repo root: dangling", true},
        {"to-git-config", "path_outside_repo", "path inside .git is rejected: to-git-config", true},
        {"loop", "path_outside_repo", "path escapes repo root: loop", true},
    };
    for (const auto& c : cases) {
        // The expected_sha "x" matches no blob name. Expecting the path error here too means a bad
        // path is reported ahead of any stale-name error.
        std::vector<std::pair<std::string, json>> calls = {
            {"fs_read_repo_file", {{"path", c.path}}},
            {"fs_write_repo_file", {{"path", c.path}, {"content", "pwned\n"}}},
            {"fs_write_repo_file", {{"path", c.path}, {"content", "pwned\n"}, {"expected_sha", "x"}}},
        };
        // For a link in the last place the deletion would succeed and remove it, which would break
        // the snapshot comparison at the end.
        if (!c.last_link) {
            calls.push_back({"git_read_blob", {{"path", c.path}, {"revision", "worktree"}}});
            calls.push_back({"fs_delete_repo_file", {{"path", c.path}}});
        } else {
            // read_symlink gives the stored text without resolving it: "loop" yields the four
            // bytes "loop", and to-git-config yields ".git/config", not the settings in that file.
            const auto target = fs::read_symlink(r / c.path).string();
            EXPECT_EQ(s.call("git_read_blob", {{"path", c.path}, {"revision", "worktree"}})["ok"],
                      (json{{"repo_id", s.id}, {"path", c.path}, {"base64", encode_base64(target)}}))
                << c.path;
        }
        for (auto& [cmd, req] : calls) {
            // The path is dumped as JSON so that the NUL and the empty path stay visible in a
            // failure message.
            SCOPED_TRACE(cmd + " " + json(c.path).dump());
            const json e = test::error_record(s.call(cmd, req));
            // A path refusal carries a null repo_id although the request named a repository; the
            // stale blob name error below does carry it.
            EXPECT_EQ(e, (json{{"code", c.code},
                               {"message", c.message},
                               {"git_stderr", nullptr},
                               {"repo_id", nullptr}}));
        }
    }
    EXPECT_EQ(snapshot(r), repo_before);
    EXPECT_EQ(snapshot(outside.path()), outside_before);
    EXPECT_EQ(s.app.finish(), 0);
}

// One token is used for two saves. It names the content "a\n", so the first save is accepted and,
// by changing the file, makes the same token stale for the second.
TEST(FilesHeadlessProgram, AStaleBlobNameIsRefusedAndTheFileKept) {
    Session s;
    const json read = s.call("fs_read_repo_file", {{"path", "a.txt"}});
    const std::string token = read["ok"]["sha"];
    const json saved =
        s.call("fs_write_repo_file", {{"path", "a.txt"}, {"content", "mine\n"}, {"expected_sha", token}});
    // Must hold before going on: had the first save failed, the token would still be current and
    // the second call would prove nothing.
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    const json stale =
        s.call("fs_write_repo_file", {{"path", "a.txt"}, {"content", "theirs\n"}, {"expected_sha", token}});
    EXPECT_EQ(test::error_record(stale),
              (json{{"code", "invalid_argument"},
                    {"message", "a.txt: changed on disk since it was opened; reload before saving"},
                    {"git_stderr", nullptr},
                    {"repo_id", s.id}}));
    EXPECT_EQ(s.repo.read("a.txt"), "mine\n");
    EXPECT_EQ(s.app.finish(), 0);
}

TEST(FilesHeadlessProgram, ADeletionIsPrecededByASafetyBackup) {
    Session s;
    // The file is never added, so Git holds no copy of it and the backup is the only way to get it
    // back.
    s.repo.write("draft.md", "never committed\n");
    const json gone = s.call("fs_delete_repo_file", {{"path", "draft.md"}});
    EXPECT_EQ(gone["ok"], (json{{"repo_id", s.id}, {"ok", true}})) << gone.dump();
    EXPECT_FALSE(fs::exists(s.repo.path() / "draft.md"));
    const auto refs = test::backup_refs(s.repo);
    // Stops the test here if there is no backup, since refs[0] is read below.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("-delete-file"), std::string::npos) << refs[0];
    // Reading the file out of the backup's own tree shows that untracked content is saved, not
    // just that a ref was made.
    EXPECT_EQ(s.repo.git({"show", refs[0] + ":draft.md"}), "never committed\n");
    const json listed = s.call("git_backup_list", json::object());
    EXPECT_EQ(listed["ok"]["backups"][0]["reason"], "delete-file") << listed.dump();
    EXPECT_EQ(s.app.finish(), 0);
}

TEST(FilesHeadlessProgram, BlobRevisionsAcceptedAndRefused) {
    Session s;
    // HEAD now holds "second\n" and HEAD~1 holds "a\n", so the returned content tells which
    // revision was read. The index and the work tree match HEAD.
    s.repo.commit_file("a.txt", "second\n", "second");
    s.repo.git({"tag", "v1.2.3", "HEAD~1"});
    // Creates a remote-tracking ref without any remote; Git finds origin/feature/x under
    // refs/remotes.
    s.repo.git({"update-ref", "refs/remotes/origin/feature/x", "HEAD~1"});
    const std::string first = test::trim_nl(s.repo.git({"rev-parse", "HEAD~1"}));
    const std::string b64_first = "YQo=", b64_second = "c2Vjb25kCg==";
    const std::pair<std::string, std::string> accepted[] = {
        {"head", b64_second},  {"HEAD", b64_second},
        {"HEAD~1", b64_first}, {"HEAD^", b64_first},
        {first, b64_first},    {first.substr(0, 10) + "~0", b64_first},
        {"v1.2.3", b64_first}, {"origin/feature/x", b64_first},
        {"index", b64_second}, {"worktree", b64_second},
    };
    for (const auto& [rev, b64] : accepted) {
        const json a = s.call("git_read_blob", {{"path", "a.txt"}, {"revision", rev}});
        EXPECT_EQ(a["ok"], (json{{"repo_id", s.id}, {"path", "a.txt"}, {"base64", b64}}))
            << rev << " " << a.dump();
    }
    // 128 allowed characters pass the check and reach Git, which knows no such revision.
    const std::string long_rev(128, 'b');
    const json e128 =
        test::error_record(s.call("git_read_blob", {{"path", "a.txt"}, {"revision", long_rev}}));
    EXPECT_EQ(e128["code"], "git_command_failed") << e128.dump();
    // rfind with position 0 matches at the start only. The rest of Git's own text is left
    // unchecked.
    EXPECT_EQ(e128["message"].get<std::string>().rfind("git show " + long_rev + ":a.txt failed: fatal: ", 0),
              0u);

    // A leading dash would make Git see an option, and a colon would let the revision bring its
    // own path. The run of 129 characters is one past the longest accepted length.
    for (const std::string& rev :
         {std::string(" head"), std::string("stash@{0}"), std::string("-x"), std::string("--output=/tmp/x"),
          std::string("HEAD:a.txt"), std::string(""), std::string(129, 'b'), std::string("main\xc3\xa9")}) {
        const json e = test::error_record(s.call("git_read_blob", {{"path", "a.txt"}, {"revision", rev}}));
        EXPECT_EQ(e, (json{{"code", "invalid_argument"},
                           {"message", "unsafe blob revision: " + rev},
                           {"git_stderr", nullptr},
                           {"repo_id", nullptr}}))
            << rev;
    }
    EXPECT_EQ(s.app.finish(), 0);
}

TEST(FilesHeadlessProgram, AScanOfTenThousandFoldersFindsExactlyTheRepositoriesInReach) {
    MemoryTempDir tmp;
    // The path stays empty when the folder could not be made, and the tree would then be built
    // relative to the current folder.
    ASSERT_FALSE(tmp.path().empty());
    const fs::path root = tmp.path() / "scan root";
    // 10 x 10 x 10 x 10 plain folders, four levels deep.
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
                for (int d = 0; d < 10; ++d)
                    fs::create_directories(root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) /
                                           ("c" + std::to_string(c)) / ("d" + std::to_string(d)));
    std::set<std::string> expected;
    // An empty .git folder is enough to mark a repository for the scan. With found set to false
    // the folder is made but must not be reported. In all, 13 are expected: ten at depth 4, and
    // one each at depths 2 and 5 and at a6/outer.
    const auto repo_at = [&](const fs::path& rel, bool found) {
        fs::create_directories(root / rel / ".git");
        if (found) expected.insert((root / rel).string());
    };
    for (int i = 0; i < 10; ++i)
        repo_at(fs::path("a1") / "b2" / ("c" + std::to_string(i)) / "d3", true);  // depth 4
    repo_at("a2/b0", true);                                                       // depth 2
    repo_at("a3/b3/c3/d3/five", true);       // depth 5: the deepest reached
    repo_at("a4/b4/c4/d4/five/six", false);  // depth 6: beyond reach
    // This and the next three lie at depth 3 or 4, within reach, so only the folder names above
    // them can keep them out.
    repo_at("a5/node_modules/pkg", false);
    repo_at("a5/b5/dist/x", false);
    repo_at("a5/b5/target/x", false);
    repo_at("a5/b5/.hidden/x", false);
    repo_at("a6/outer", true);
    repo_at("a6/outer/inner", false);                          // inside a repository
    // If followed, this would report repositories again under longer paths, such as a7/loop/a2/b0
    // at depth 4.
    fs::create_directory_symlink(root, root / "a7" / "loop");  // a link loop back to the root
    fs::create_directory_symlink(root / "a6" / "outer",
                                 root / "a8" / "linked");  // a repository behind a link
    // Here .git is a file, as in a linked worktree, so the folder is not expected in the answer.
    fs::create_directories(root / "a9" / "wt");
    std::ofstream(root / "a9" / "wt" / ".git") << "gitdir: /nowhere\n";

    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    const json answer = app.call("fs_scan_repos", {{"rootPath", root.string()}});
    ASSERT_TRUE(answer["ok"].is_array()) << answer.dump().substr(0, 400);
    std::set<std::string> found;
    for (const auto& repo : answer["ok"]) {
        found.insert(repo["path"].get<std::string>());
        EXPECT_EQ(repo["name"], fs::path(repo["path"].get<std::string>()).filename().string());
    }
    // The set drops duplicates, so comparing it with expected could not reveal a repeated entry;
    // the sizes can.
    EXPECT_EQ(answer["ok"].size(), found.size()) << "a repository was reported twice";
    EXPECT_EQ(found, expected);
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace lb
