// A repository of its own in a folder whose files the index tracks (`git init` run inside a tracked
// folder, or one whose HEAD a crash emptied): Git's listings never show its ".git", and a command
// that puts a file in that folder's place deletes the folder with it. Every command that writes a
// tree refuses first and changes nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// The repository in "src", which tracks the same file as the repository around it.
enum class RepoKind { Whole, Damaged, SeparateGitFolder };
struct TrackedFolderRepo {
    const char* name;
    RepoKind kind;
    // The commands it is tried with; none: every one.
    std::vector<std::string_view> commands = {};
};
const TrackedFolderRepo kTrackedFolderRepos[] = {
    {"a repository", RepoKind::Whole},
    {"one whose HEAD was lost", RepoKind::Damaged},
    // A ".git" that is a file: tried where the command first asks whether such a repository is
    // there at all (the others look along what they write, which the first kinds try).
    {"one whose .git file names its Git folder",
     RepoKind::SeparateGitFolder,
     {"git_rebase", "git_pull", "git_bisect_start", "git_checkout"}},
};

// Where a repository of the SeparateGitFolder kind keeps its Git folder: outside the working tree.
fs::path separate_git_folder(const RepoSession& s) {
    return s.repo.path().parent_path() / (s.repo.path().filename().string() + "-src.git");
}

void make_repo_in_src(const RepoSession& s, const TrackedFolderRepo& kind) {
    const bool separate = kind.kind == RepoKind::SeparateGitFolder;
    test::make_nested_repo(s.repo.path() / "src", "a.c", "a\n",
                           separate ? separate_git_folder(s) : fs::path());
    if (kind.kind == RepoKind::Damaged)
        std::ofstream(s.repo.path() / "src/.git/HEAD", std::ios::trunc).flush();
}

// Whether the repository `make_repo_in_src` made is all there: its commit, and its files.
bool repo_in_src_intact(const RepoSession& s, const TrackedFolderRepo& kind) {
    const fs::path dir = s.repo.path() / "src";
    switch (kind.kind) {
        case RepoKind::Whole:
            return test::nested_repo_intact(dir, "a.c", "a\n");
        case RepoKind::Damaged:
            return fs::is_regular_file(dir / ".git/refs/heads/main") && fs::is_regular_file(dir / "a.c");
        case RepoKind::SeparateGitFolder:
            return fs::is_regular_file(dir / ".git") && fs::is_regular_file(dir / "a.c") &&
                   test::git_in(dir, {"log", "-1", "--format=%s"}) == "nested\n";
    }
    return false;
}

// Removes the Git folder a SeparateGitFolder repository keeps beside the session's.
struct SeparateGitFolderGone {
    const RepoSession& s;
    ~SeparateGitFolderGone() {
        std::error_code ec;
        fs::remove_all(separate_git_folder(s), ec);
    }
};

// The base commit tracks "src/a.c" and "c.txt".
void base_with_src_folder(TempRepo& repo) {
    repo.write("src/a.c", "a\n");
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
}

// The commit that turns the folder "src" into a file, on `branch` from where HEAD is.
void src_becomes_a_file(TempRepo& repo, const std::string& branch) {
    repo.git({"switch", "-q", "-c", branch});
    repo.git({"rm", "-q", "-r", "src"});
    repo.write("src", "src is a file\n");
    repo.git({"add", "src"});
    repo.git({"commit", "-q", "-m", "src becomes a file"});
}

// Branch "theirs" turns "src" into a file; main goes on; main checked out.
void theirs_replaces_src(RepoSession& s) {
    base_with_src_folder(s.repo);
    src_becomes_a_file(s.repo, "theirs");
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("c.txt", "main\n", "main goes on");
}

struct ReplacedFolderCase {
    const char* name;
    void (*prepare)(RepoSession&);
    const char* command;
    nlohmann::json (*request)(RepoSession&);
};

const ReplacedFolderCase kReplacedFolderCases[] = {
    {"merge", theirs_replaces_src, "git_merge",
     [](RepoSession&) {
         return nlohmann::json{{"branch", "theirs"}};
     }},
    {"cherry-pick", theirs_replaces_src, "git_cherry_pick",
     [](RepoSession& s) {
         return nlohmann::json{{"sha", s.rev("theirs")}, {"confirm", true}};
     }},
    {"revert",
     [](RepoSession& s) {
         // The commit reverted is the one that made "src" a folder.
         s.repo.commit_file("src", "a file first\n", "src is a file");
         s.repo.git({"rm", "-q", "src"});
         s.repo.write("src/a.c", "a\n");
         s.repo.git({"add", "-A"});
         s.repo.git({"commit", "-q", "-m", "src becomes a folder"});
         s.repo.commit_file("c.txt", "main\n", "main goes on");
     },
     "git_revert",
     [](RepoSession& s) {
         return nlohmann::json{{"sha", s.rev("HEAD~1")}, {"confirm", true}};
     }},
    {"rebase",
     [](RepoSession& s) {
         theirs_replaces_src(s);
         s.repo.git({"switch", "-q", "-c", "topic", "main~1"});
         s.repo.commit_file("d.txt", "d\n", "topic goes on");
     },
     "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "theirs"}};
     }},
    {"stash pop",
     [](RepoSession& s) {
         base_with_src_folder(s.repo);
         s.repo.git({"rm", "-q", "-r", "src"});
         s.repo.write("src", "stashed file\n");
         s.repo.git({"add", "src"});
         s.repo.git({"stash", "push", "-q"});
         s.repo.commit_file("c.txt", "main\n", "main goes on");
     },
     "git_stash_pop",
     [](RepoSession& s) {
         return nlohmann::json{{"index", 0}, {"sha", s.rev("stash@{0}")}};
     }},
    {"pull",
     [](RepoSession& s) {
         theirs_replaces_src(s);
         s.repo.git({"remote", "add", "origin", s.repo.str()});
     },
     "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "theirs"}, {"mode", "merge"}};
     }},
    {"bisect start", theirs_replaces_src, "git_bisect_start",
     [](RepoSession& s) {
         return nlohmann::json{{"bad", "theirs"}, {"good", s.rev("main~1")}};
     }},
    {"checkout", theirs_replaces_src, "git_checkout",
     [](RepoSession&) {
         return nlohmann::json{{"ref", "theirs"}};
     }},
};

TEST(RepoInTrackedFolder, EveryCommandThatPutsAFileInItsPlaceRefuses) {
    for (const auto& kind : kTrackedFolderRepos) {
        for (const auto& c : kReplacedFolderCases) {
            if (!kind.commands.empty() &&
                std::find(kind.commands.begin(), kind.commands.end(), c.command) == kind.commands.end())
                continue;
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            RepoSession s;
            const SeparateGitFolderGone cleanup{s};
            c.prepare(s);
            make_repo_in_src(s, kind);
            ASSERT_EQ(s.repo.git({"status", "--porcelain"}), "");
            const auto req = c.request(s);
            const Unchanged before(s);

            expect_error(s.call(c.command, req), {"git_command_failed", test::nested_repo_in_the_way("src"),
                                                  std::nullopt, s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(repo_in_src_intact(s, kind));
            EXPECT_FALSE(fs::exists(s.repo.path() / ".git/BISECT_START"));
        }
    }
}

TEST(RepoInTrackedFolder, WritesIntoTheFolderGoOn) {
    // Commits that change the folder's files, or add one beside them, leave the folder in place:
    // the repository in it stays as it is, and so does what it tracks.
    RepoSession s;
    base_with_src_folder(s.repo);
    s.repo.git({"switch", "-q", "-c", "theirs"});
    s.repo.commit_file("src/b.c", "b\n", "theirs adds src/b.c");
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("c.txt", "main\n", "main goes on");
    make_repo_in_src(s, kTrackedFolderRepos[0]);

    EXPECT_TRUE(s.ok("git_merge", {{"branch", "theirs"}})["completed"].get<bool>());
    EXPECT_EQ(s.repo.read("src/b.c"), "b\n");
    EXPECT_TRUE(repo_in_src_intact(s, kTrackedFolderRepos[0]));
    EXPECT_TRUE(s.ok("git_checkout", {{"ref", "theirs"}})["ok"].get<bool>());
    EXPECT_TRUE(repo_in_src_intact(s, kTrackedFolderRepos[0]));
}

}  // namespace
}  // namespace lb
