// What paths name: exactly the file sent (white space included), never a cut one, and links as Git
// sees them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::RepoSession;
using json = nlohmann::json;

// The two names differ only in the final space. If the path were trimmed on its way to Git, the
// discard would restore the tracked "notes" to "kept" and lose its edit, so both the twin's
// removal and the neighbour's text are checked.
TEST(PathRules, APathEndingInASpaceNamesThatFileNotItsNeighbour) {
    RepoSession s;
    s.repo.commit_file("notes", "kept\n", "notes");
    s.repo.write("notes", "edited, not to be lost\n");
    s.repo.write("notes ", "untracked twin\n");
    bool listed = false;
    const auto status = s.ok("git_status");
    // The edited "notes" is a change too, so the flag is gathered over the entries instead of
    // relying on their order or number.
    for (const auto& f : status["files"]) listed |= f["path"] == "notes ";
    EXPECT_TRUE(listed);
    s.ok("git_discard", {{"paths", {"notes "}}, {"confirm", true}});
    EXPECT_FALSE(fs::exists(s.repo.path() / "notes "));
    EXPECT_EQ(s.repo.read("notes"), "edited, not to be lost\n");
}

TEST(PathRules, AFolderWithANulInItsPathIsRefusedNotCut) {
    test::TempDir d;
    RepoSession s;
    // The explicit length keeps the NUL: 1 byte for it plus 4 for "/etc" makes 5. Built from the
    // bare literal, the string would end at once and be empty.
    const std::string cut = s.repo.str() + std::string("\0/etc", 5);
    // The part before the NUL is a real repository, so a path cut there would open successfully
    // instead of failing.
    test::expect_error(s.host.call("repo_open", json{{"req", {{"path", cut}}}}.dump()),
                       {"invalid_path", "path must not contain NUL"});
    const std::string made = (d.path() / "new").string() + std::string("\0zzz", 4);
    test::expect_error(s.host.call("git_init", json{{"req", {{"path", made}}}}.dump()),
                       {"invalid_path", "path must not contain NUL"});
    // Cut at the NUL, the path would name exactly this folder, which git_init could have created.
    EXPECT_FALSE(fs::exists(d.path() / "new"));
}

TEST(PathRules, ALinkIsHandedToGitAsItIsWhereverItPoints) {
    test::TempDir outside;
    RepoSession s;
    s.repo.commit_file("target.txt", "t\n", "target");
    fs::create_symlink("target.txt", s.repo.path() / "dangling");
    fs::create_symlink("target.txt", s.repo.path() / "away");
    s.repo.git({"add", "dangling", "away"});
    s.repo.git({"commit", "-q", "-m", "links"});
    // Re-pointed: at a target that does not exist yet, and out of the repository.
    fs::remove(s.repo.path() / "dangling");
    fs::create_symlink("not-there-yet", s.repo.path() / "dangling");
    fs::remove(s.repo.path() / "away");
    // Nothing is created at "elsewhere", so this link both leaves the repository and dangles.
    fs::create_symlink(outside.path() / "elsewhere", s.repo.path() / "away");

    for (const char* p : {"dangling", "away"}) {
        s.ok("git_stage", {{"paths", {p}}});
        // The unstage has to come before the discard below: a re-pointed link still in the index
        // would be what the discard restores, not the committed "target.txt".
        s.ok("git_unstage", {{"paths", {p}}});
        EXPECT_EQ(s.ok("git_diff_file", {{"path", p}})["files"][0]["path"], p);
        EXPECT_EQ(s.ok("git_log_file", {{"path", p}})["commits"].size(), 1u) << p;
        s.ok("git_discard", {{"paths", {p}}, {"confirm", true}});
        // read_symlink returns the link's own text, so this checks the link itself and not the
        // file behind it.
        EXPECT_EQ(fs::read_symlink(s.repo.path() / p), "target.txt") << p;
    }
}

// In contrast to the links above, which are the last part of their path, "dl" stands in the middle
// of it. The file exists through the link, so the refusal is not about a missing file.
TEST(PathRules, APathBeyondALinkToAFolderIsRefused) {
    RepoSession s;
    s.repo.commit_file("dir/x.txt", "x\n", "dir");
    fs::create_directory_symlink("dir", s.repo.path() / "dl");
    test::expect_error(s.call("git_stage", {{"paths", {"dl/x.txt"}}}),
                       {"invalid_path", "path is beyond a symbolic link: dl/x.txt"});
    test::expect_error(s.call("git_diff_file", {{"path", "dl/x.txt"}}),
                       {"invalid_path", "path is beyond a symbolic link: dl/x.txt"});
}

}  // namespace
}  // namespace lb
