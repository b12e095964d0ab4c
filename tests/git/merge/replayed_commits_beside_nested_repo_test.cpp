// Picks and reverts that write several commits beside a repository of its own in an ignored folder:
// Git writes each commit in turn, so one that brings a file where the folder is deletes the folder
// with the repository's history even when a later one takes the file back. A range is looked at
// commit by commit; the command refuses first and changes nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// "vendor/" ignores the folder only: a file of that name is tracked like any other.
constexpr char kIgnoresVendor[] = "vendor/\nbuild/\n";

// A commit that brings a file "vendor" and one that takes it back: together they change nothing,
// yet each is written.
void brings_and_takes_back_vendor(TempRepo& repo) {
    repo.commit_file("vendor", "a file\n", "brings vendor, caf\xc3\xa9");
    repo.git({"rm", "-q", "--", "vendor"});
    repo.git({"commit", "-q", "-m", "takes vendor back"});
}

// The base commit ignores "vendor/" and "build/" and has "c.txt".
void base_commit(TempRepo& repo) {
    repo.write(".gitignore", kIgnoresVendor);
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
}

TEST(RangeBesideNestedRepo, PickAndRevertLookAtEachCommitOfTheRange) {
    RepoSession s;
    base_commit(s.repo);
    s.repo.git({"switch", "-q", "-c", "theirs"});
    brings_and_takes_back_vendor(s.repo);
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("a.txt", "main\n", "main goes on");
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const Unchanged before(s);

    // A pick writes "vendor" with the first commit; a revert goes newest first and writes it back
    // with the revert of the second.
    for (const char* command : {"git_cherry_pick", "git_revert"}) {
        SCOPED_TRACE(command);
        expect_error(
            s.call(command, {{"sha", "main..theirs"}, {"confirm", true}}),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }

    // A repository elsewhere is left alone, and each range goes in whole.
    fs::rename(s.repo.path() / "vendor/lib", s.repo.path() / "build");
    fs::remove_all(s.repo.path() / "vendor");
    EXPECT_TRUE(s.ok("git_cherry_pick", {{"sha", "main..theirs"}, {"confirm", true}})["ok"].get<bool>());
    EXPECT_EQ(s.rev("HEAD~2"), before.head);
    EXPECT_TRUE(s.ok("git_revert", {{"sha", "HEAD~2..HEAD"}, {"confirm", true}})["ok"].get<bool>());
    EXPECT_EQ(s.rev("HEAD~4"), before.head);
    EXPECT_FALSE(fs::exists(s.repo.path() / "vendor"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build"));
}

}  // namespace
}  // namespace lb
