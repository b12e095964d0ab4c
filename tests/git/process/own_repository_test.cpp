// Whether a folder is a repository of its own, on real folders that Git made or left behind, and
// the same answer Git's own listing gives where it decides (a folder with a ".git").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "src/git/process/own_repository.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A Git folder's three marks by hand: HEAD, objects/, refs/.
void git_folder_marks(const fs::path& dir, std::string_view head) {
    write(dir / "HEAD", head);
    fs::create_directories(dir / "objects");
    fs::create_directories(dir / "refs");
}

struct Case {
    std::string name;  // also the folder's name
    OwnRepository expected;
};

TEST(OwnRepository, WhatGitMadeAndWhatItLeftBehind) {
    // The repository whose listing is compared: every case is an untracked folder in it.
    TempRepo outer;
    outer.commit_file("top.txt", "top\n", "base");
    const fs::path root = outer.path();
    const auto at = [&](const std::string& name) { return root / name; };
    TempDir elsewhere;
    std::vector<Case> cases;
    const auto add = [&](std::string name, OwnRepository expected) {
        cases.push_back({std::move(name), expected});
    };

    test::git_in(root, {"init", "-q", "--bare", "bare.git"});
    add("bare.git", OwnRepository::Bare);
    test::git_in(root, {"init", "-q", "plain"});
    add("plain", OwnRepository::WorkTree);
    // A linked worktree: its ".git" file names a Git folder with a "commondir" of its own.
    test::make_nested_repo(at("main-of-linked"));
    test::git_in(at("main-of-linked"), {"worktree", "add", "-q", (root / "linked").string()});
    add("linked", OwnRepository::WorkTree);
    // Its Git folder, looked at itself: HEAD there, objects and refs in the common folder.
    EXPECT_TRUE(is_git_folder(at("main-of-linked") / ".git" / "worktrees" / "linked"));
    // A submodule's kind of ".git" file, relative to its folder.
    test::git_in(elsewhere.path(), {"init", "-q", "--bare", "kept.git"});
    write(at("relative") / ".git",
          "gitdir: " + fs::relative(elsewhere.path() / "kept.git", at("relative")).string() + "\r\n");
    add("relative", OwnRepository::WorkTree);
    fs::create_directories(at("empty-git") / ".git");
    write(at("empty-git") / "notes.txt", "plain content\n");
    add("empty-git", OwnRepository::None);
    // What a worktree moved away leaves: a ".git" file that leads nowhere.
    write(at("moved") / ".git",
          "gitdir: " + (elsewhere.path() / "gone" / "worktrees" / "moved").string() + "\n");
    add("moved", OwnRepository::None);
    write(at("not-a-pointer") / ".git", "this is no pointer\n");
    add("not-a-pointer", OwnRepository::None);
    write(at("only-head") / "HEAD", "ref: refs/heads/main\n");
    add("only-head", OwnRepository::None);
    // A Git folder's files copied in part: HEAD and refs, no objects.
    write(at("half") / ".git" / "HEAD", "ref: refs/heads/main\n");
    fs::create_directories(at("half") / ".git" / "refs");
    add("half", OwnRepository::None);
    git_folder_marks(at("bad-head") / ".git", "refs/heads/main\n");
    add("bad-head", OwnRepository::None);
    git_folder_marks(at("detached") / ".git", std::string(40, 'a') + "\n");
    add("detached", OwnRepository::WorkTree);
    // A repository of the other hash, its HEAD detached at a commit: a 64-digit id.
    test::git_in(root, {"init", "-q", "--object-format=sha256", "sha256-detached"});
    test::git_in(at("sha256-detached"), {"commit", "-q", "--allow-empty", "-m", "first"});
    test::git_in(at("sha256-detached"), {"switch", "-q", "--detach"});
    EXPECT_EQ(test::read_bytes(at("sha256-detached") / ".git" / "HEAD").size(), 65u);
    add("sha256-detached", OwnRepository::WorkTree);
    git_folder_marks(at("bare-by-hand"), "ref:  refs/heads/x");
    add("bare-by-hand", OwnRepository::Bare);
    git_folder_marks(at("linked-head") / ".git", "");
    fs::remove(at("linked-head") / ".git" / "HEAD");
    fs::create_symlink("refs/heads/main", at("linked-head") / ".git" / "HEAD");
    add("linked-head", OwnRepository::WorkTree);
    // A ".git" link to a Git folder elsewhere counts as the folder.
    fs::create_directories(at("git-link"));
    fs::create_symlink(elsewhere.path() / "kept.git", at("git-link") / ".git");
    add("git-link", OwnRepository::WorkTree);
    // Inside a work tree: the repository is its top folder, not the folder of its files.
    add("plain-files", OwnRepository::None);
    write(at("plain-files") / "src" / "a.c", "int a;\n");

    // Git shows a folder as one entry ("name/") exactly where it takes it for a repository with a
    // work tree; it lists the files of the others, a bare repository's among them.
    const std::string listing = test::git_in(root, {"ls-files", "--others", "-z"});
    std::set<std::string> entries;
    for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
        end = listing.find('\0', start);
        if (end == std::string::npos) end = listing.size();
        entries.insert(listing.substr(start, end - start));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(own_repository_at(at(c.name)), c.expected);
        EXPECT_EQ(entries.contains(c.name + "/"), c.expected == OwnRepository::WorkTree) << listing;
    }
    EXPECT_EQ(own_repository_at(at("no-such-folder")), OwnRepository::None);

    // A FIFO where HEAD would be is never opened for reading: the look does not wait on it (Git's
    // own listing would, so it is not asked here).
    fs::create_directories(at("fifo-head") / ".git" / "objects");
    fs::create_directories(at("fifo-head") / ".git" / "refs");
    ASSERT_EQ(::mkfifo((at("fifo-head") / ".git" / "HEAD").c_str(), 0600), 0);
    EXPECT_EQ(own_repository_at(at("fifo-head")), OwnRepository::None);
}

}  // namespace
}  // namespace lb
