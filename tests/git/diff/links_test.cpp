// A symbolic link in the work tree is read as Git reads it, by every command that reads the work
// tree itself: its content is the path it points at (Git stores that, with mode 120000), never the
// bytes of what it points at, inside the repository or out of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/git/files/files.h"
#include "tests/git/diff/diff_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using test::json;
namespace fs = std::filesystem;

constexpr std::string_view kSecret = "-----BEGIN OPENSSH PRIVATE KEY-----\nkey bytes\n";
// 300 bytes.
const std::string kLongTarget = std::string(150, 'd') + "/" + std::string(149, 'f');

class Links : public ::testing::Test, protected test::RepoSession {
  protected:
    void SetUp() override {
        std::ofstream(outside.path() / "id_ed25519", std::ios::binary) << kSecret;
        secret = (outside.path() / "id_ed25519").string();
        repo.commit_file("a.txt", "inside\n", "init");
        // Committed: one pointing out of the repository and left so, one pointing inside and then
        // pointed out.
        fs::create_symlink(secret, repo.path() / "kept");
        fs::create_symlink("a.txt", repo.path() / "moved");
        repo.git({"add", "moved", "kept"});
        repo.git({"commit", "-q", "-m", "links"});
        fs::remove(repo.path() / "moved");
        fs::create_symlink(secret, repo.path() / "moved");
        // Untracked.
        fs::create_symlink(secret, repo.path() / "notes");
        fs::create_symlink("a.txt", repo.path() / "inner");
        fs::create_symlink("gone/file", repo.path() / "dangling");
        // A target longer than a first read of it takes.
        fs::create_symlink(kLongTarget, repo.path() / "long");
    }

    json file_diff(const std::string& path) {
        auto r = call("git_diff_file", {{"path", path}});
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value.find("key bytes"), std::string::npos) << r.value;
        EXPECT_EQ(r.value.find("inside"), std::string::npos) << r.value;
        return json::parse(r.value)["files"][0];
    }

    // The patch the line view makes when every line of the answer's first hunk is selected: a
    // listed new file as a new regular file, a section of Git's as its lines.
    static std::string stage_all(const std::string& path, const json& file) {
        const auto& hunk = file["hunks"][0];
        if (file["status"] == "A") {
            std::string p = "diff --git a/" + path + " b/" + path +
                            "\nnew file mode 100644\n--- /dev/null\n+++ b/" + path + "\n" +
                            hunk["header"].get<std::string>() + "\n";
            for (const auto& l : hunk["lines"]) p += "+" + l["content"].get<std::string>() + "\n";
            return p;
        }
        std::set<std::size_t> every;
        for (std::size_t i = 0; i < hunk["lines"].size(); ++i) every.insert(i);
        return test::line_patch(path, hunk, every, false);
    }

    CallResult stage(const std::string& path, const std::string& patch) {
        return call("git_apply_lines", {{"path", path}, {"patch", patch}});
    }

    test::TempDir outside;
    std::string secret;
};

// Each link answers its target path alone, as one added line: untracked or tracked and unchanged
// (listed whole), changed (Git's own section); staging those lines stages the link as Git stages
// it; and the working-tree side of a blob read is the same path.
TEST_F(Links, EveryReaderTakesALinkAsItsTargetPath) {
    struct Case {
        std::string path;
        std::string target;
        std::string old_target;  // what the index held before: none for a new link
    };
    const Case cases[] = {
        {"notes", secret, ""},  {"kept", secret, ""},          {"moved", secret, "a.txt"},
        {"inner", "a.txt", ""}, {"dangling", "gone/file", ""}, {"long", kLongTarget, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = file_diff(c.path);
        json lines = json::array();
        if (!c.old_target.empty()) lines.push_back({{"type", "del"}, {"content", c.old_target}});
        lines.push_back({{"type", "add"}, {"content", c.target}});
        ASSERT_EQ(file["hunks"].size(), 1u) << file.dump();
        EXPECT_EQ(file["hunks"][0]["lines"], lines);
        EXPECT_EQ(file["additions"], 1);

        EXPECT_EQ(ok("git_read_blob", {{"path", c.path}, {"revision", "worktree"}}),
                  (json{{"repo_id", repo_id}, {"path", c.path}, {"base64", encode_base64(c.target)}}));

        auto staged = stage(c.path, stage_all(c.path, file));
        ASSERT_TRUE(staged.ok) << staged.value;
        const auto entry = test::staged_blob(repo, c.path);
        EXPECT_EQ(entry.substr(0, 7), "120000 ") << entry;
        EXPECT_EQ(repo.git({"cat-file", "blob", ":" + c.path}), c.target);
        // Nothing left to stage: the link in the index is the one in the work tree.
        EXPECT_EQ(repo.git({"diff", "--name-only", "--", c.path}), "");
        EXPECT_TRUE(fs::is_symlink(repo.path() / c.path));
    }
    EXPECT_EQ(test::read_bytes(fs::path(secret)), kSecret);
}

// Any other patch for a link would stage a regular file where the work tree has a link, or a
// link that points nowhere the work tree shows: refused, the index unchanged.
TEST_F(Links, APatchThatAddsAnythingButTheLinksTargetIsRefused) {
    const std::string before = test::staged_blob(repo, "moved");
    const std::string notes =
        "diff --git a/notes b/notes\nnew file mode 100644\n--- /dev/null\n+++ b/notes\n";
    const std::string moved = "diff --git a/moved b/moved\n--- a/moved\n+++ b/moved\n";
    for (const auto& [path, patch] : std::vector<std::pair<std::string, std::string>>{
             {"notes", notes + "@@ -0,0 +1 @@\n+" + std::string(kSecret.substr(0, 35)) + "\n"},
             {"notes", notes + "@@ -0,0 +1,2 @@\n+" + secret + "\n+" + secret + "\n"},
             {"moved", moved + "@@ -1 +1 @@\n-a.txt\n+elsewhere\n"},
             {"moved", moved + "@@ -1 +0,0 @@\n-a.txt\n"},
         }) {
        SCOPED_TRACE(patch);
        test::expect_error(
            stage(path, patch),
            {"invalid_argument", path + " is a symbolic link: only its whole target path can be staged"});
    }
    EXPECT_EQ(test::staged_blob(repo, "notes"), "");
    EXPECT_EQ(test::staged_blob(repo, "moved"), before);
}

}  // namespace
}  // namespace lb
