// Staging by path list: files named one by one are forced in, folders never drag ignored files in,
// and any number of paths reaches Git.
#include <gtest/gtest.h>

#include "src/git/process/args.h"
#include "src/git/process/guard.h"
#include "src/git/repo/repo_commands.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using test::TempRepo;

// Turns plain strings into the checked paths that the staging functions take. A refused list fails
// the test but yields an empty vector, so the error result is never dereferenced as a value.
std::vector<RepoPath> guarded(const TempRepo& repo, const std::vector<std::string>& paths) {
    auto r = validate_repo_paths(repo.path(), paths);
    EXPECT_TRUE(r) << r.error().message;
    return r ? std::move(*r) : std::vector<RepoPath>{};
}

TEST(StagePaths, NamedFilesForcedButNotIgnoredFilesInsideFolders) {
    TempRepo repo;
    repo.commit_file(".gitignore", "*.key\nbuild/\n", "ignore");
    repo.write("named.key", "secret 1");
    repo.write("dir/plain.txt", "p");
    repo.write("dir/inner.key", "secret 2");
    repo.write("new file ü.txt", "u");
    // The handle is built by hand, without the dispatcher; its id "rid" is expected back in the
    // error at the end of this test.
    const RepoHandle h{repo.path(), nullptr, "rid"};
    // Both .key files are ignored, but only "named.key" is asked for by name; "dir/inner.key" is
    // merely inside "dir" and must stay out.
    auto r = stage_paths(h, guarded(repo, {"named.key", "dir", "new file ü.txt"}));
    ASSERT_TRUE(r) << r.error().message;
    // With -z Git prints names raw; without it the "ü" would by default come back quoted and
    // escaped.
    const auto staged = repo.git({"diff", "--cached", "--name-only", "-z"});
    EXPECT_EQ(staged, nul_separated({"dir/plain.txt", "named.key", "new file ü.txt"}));

    // A path list far beyond the command-line limit goes through stdin.
    std::vector<std::string> many;
    for (int i = 0; i < 4; ++i) {
        many.push_back("long/" + std::string(200, 'x') + std::to_string(i));
        repo.write(many.back(), "x");
    }
    // Indexes 0 to 3 are reused, so 12004 entries of 206 bytes need only four files on disk.
    for (int i = 0; i < 12000; ++i) many.push_back(many[static_cast<std::size_t>(i % 4)]);  // ~2.5 MB
    auto big = stage_paths(h, guarded(repo, many));
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_NE(repo.git({"diff", "--cached", "--name-only"}).find("long/"), std::string::npos);

    // The missing file passes the path check, so the failure comes from Git itself.
    auto bad = stage_paths(h, guarded(repo, {"missing-file"}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "git add failed");
    EXPECT_EQ(bad.error().repo_id, "rid");
}

TEST(StagePaths, ArgumentListsAreExact) {
    TempRepo repo;
    // "-n" would read as an option if it reached Git as a bare argument.
    auto p = guarded(repo, {"a b", "-n"});
    EXPECT_EQ(add_args(true, p).argv(),
              (std::vector<std::string>{"add", "-f", "--pathspec-from-file=-", "--pathspec-file-nul", "--"}));
    // Every path ends in a NUL, the last one too: 3 + 1 + 2 + 1 = 7 bytes.
    EXPECT_EQ(*add_args(true, p).pathspec_input(), std::string("a b\0-n\0", 7));
    EXPECT_EQ(unstage_args(p).argv(), (std::vector<std::string>{"reset", "HEAD", "--pathspec-from-file=-",
                                                                "--pathspec-file-nul", "--"}));
    // The flag picks the command: true deletes through clean, with the path after "--"; false
    // restores through checkout, with the path on stdin.
    EXPECT_EQ(discard_args(p[1], true).argv(), (std::vector<std::string>{"clean", "-fd", "--", "-n"}));
    EXPECT_EQ(discard_args(p[1], false).argv(),
              (std::vector<std::string>{"checkout", "--pathspec-from-file=-", "--pathspec-file-nul", "--"}));
    EXPECT_EQ(status_args().argv(), (std::vector<std::string>{"status", "--porcelain=v2", "-z", "--branch",
                                                              "--no-ahead-behind", "--untracked-files=all"}));
}

}  // namespace
}  // namespace lb
