// A snapshot works on a copy of the index: it must see every change that Git sees through the
// real index, and it keeps the index apart from the working tree, so that a restore can tell
// staged changes from unstaged ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/git/backup/backup.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using lb::test::RepoSession;
using lb::test::rev;
using lb::test::TempRepo;
using lb::test::trim_nl;

std::vector<std::string> parents_of(const TempRepo& repo, const std::string& commit) {
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
        auto r = repo.git_result({"rev-parse", "-q", "--verify", commit + "^" + std::to_string(i)});
        if (r.exit_code != 0) break;
        out.push_back(trim_nl(r.out));
    }
    return out;
}

// The index a snapshot says the repository had: the tree of its index commit, or the snapshot's
// own tree when it has none.
std::string kept_index_tree(const TempRepo& repo, const std::string& snapshot) {
    auto p = parents_of(repo, snapshot);
    return rev(repo, (p.size() > 1 ? p[1] : snapshot) + "^{tree}");
}

TEST(SnapshotIndex, RestoringTheKeptIndexGivesBackWhatWasStaged) {
    struct Case {
        const char* name;
        const char* staged;    // content put into the index, or nullptr
        const char* worktree;  // content left in the working tree afterwards
    };
    const Case cases[] = {
        {"unstaged change only", nullptr, "two\n"},
        {"staged change only", "two\n", "two\n"},
        {"staged, then changed again", "two\n", "three\n"},
        {"staged, then changed back", "two\n", "one\n"},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.commit_file("f.txt", "one\n", "first");
        if (c.staged) {
            repo.write("f.txt", c.staged);
            repo.git({"add", "f.txt"});
        }
        repo.write("f.txt", c.worktree);
        const std::string index_tree = trim_nl(repo.git({"write-tree"}));

        auto r = take_safety_backup(repo.path(), "discard");
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        ASSERT_TRUE(r->has_value()) << c.name;
        const std::string& ref = **r;
        EXPECT_EQ(kept_index_tree(repo, ref), index_tree) << c.name;
        EXPECT_EQ(repo.git({"show", ref + ":f.txt"}), c.worktree) << c.name;
        EXPECT_EQ(parents_of(repo, ref).front(), rev(repo, "HEAD")) << c.name;
    }
}

// Sets a file's access and modification times to whole seconds since 1970.
void set_file_time(const std::filesystem::path& p, std::time_t secs) {
    const struct timespec t[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

// The index was written within the same second as a file's cached time, so Git can't trust that
// file's times and compares its content. A change that keeps size and times must still be kept
// before it is thrown away.
TEST(SnapshotIndex, ChangeHiddenFromTheFileTimesIsStillBackedUpBeforeADiscard) {
    constexpr std::time_t kThen = 1'600'000'000;
    RepoSession s;
    TempRepo& repo = s.repo;
    repo.git({"config", "core.trustctime", "false"});
    repo.write("f.txt", "one\n");
    set_file_time(repo.path() / "f.txt", kThen);
    repo.git({"add", "f.txt"});
    repo.git({"commit", "-q", "-m", "first"});
    set_file_time(repo.path() / ".git" / "index", kThen);
    repo.write("f.txt", "two\n");  // same size, same inode
    set_file_time(repo.path() / "f.txt", kThen);

    auto d = s.call("git_discard", {{"paths", {"f.txt"}}, {"confirm", true}});
    ASSERT_TRUE(d.ok) << d.value;
    EXPECT_EQ(repo.read("f.txt"), "one\n");
    const std::string ref =
        trim_nl(repo.git({"for-each-ref", "--format=%(refname)", "refs/larchbow/backup"}));
    ASSERT_FALSE(ref.empty()) << "the discarded change has no backup";
    EXPECT_EQ(repo.git({"show", ref + ":f.txt"}), "two\n");
}

TEST(SnapshotIndex, DiscardOfAnUnstagedChangeKeepsItUnstagedInItsBackup) {
    RepoSession s;
    TempRepo& repo = s.repo;
    const std::string head = repo.commit_file("f.txt", "one\n", "first");
    repo.write("f.txt", "edited\n");

    auto d = s.call("git_discard", {{"paths", {"f.txt"}}, {"confirm", true}});
    ASSERT_TRUE(d.ok) << d.value;
    EXPECT_EQ(repo.read("f.txt"), "one\n");

    const std::string ref =
        trim_nl(repo.git({"for-each-ref", "--format=%(refname)", "refs/larchbow/backup"}));
    ASSERT_FALSE(ref.empty());
    auto p = parents_of(repo, ref);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], head);
    EXPECT_EQ(trim_nl(repo.git({"log", "-1", "--format=%B", p[1]})), "index");
    EXPECT_EQ(rev(repo, p[1] + "^{tree}"), rev(repo, head + "^{tree}"));
    EXPECT_EQ(repo.git({"show", ref + ":f.txt"}), "edited\n");
}

}  // namespace
}  // namespace lb
