// The diff area's argument lists, exactly as Git receives them.
#include <gtest/gtest.h>

#include "src/git/diff/diff_commands.h"
#include "src/git/diff/unified_diff.h"
#include "src/git/process/guard.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using Argv = std::vector<std::string>;

// Takes its first list by value, so the shared "fixed" list can be extended again and again
// without being changed.
Argv cat(Argv a, const Argv& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For names require_arg accepts; the result is dereferenced directly.
CheckedName name(std::string_view v) {
    return *require_arg(v, "name");
}

TEST(DiffArgs, DiffRunsStartWithTheOptionsTheParserReliesOn) {
    // Spelled out once in full, then used as the prefix of the other expectations: a change to the
    // fixed options shows up here first.
    const Argv fixed = fixed_diff_args().argv();
    EXPECT_EQ(fixed, (Argv{"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                           "--dst-prefix=b/", "--submodule=short"}));
    EXPECT_EQ(worktree_diff_args(false).argv(), cat(fixed, {"--find-renames", "--unified=3"}));
    EXPECT_EQ(worktree_diff_args(true).argv(), cat(fixed, {"--find-renames", "--unified=3", "--cached"}));
    EXPECT_EQ(create_patch_args(false).argv(), cat(fixed, {"--binary", "--find-renames"}));
    EXPECT_EQ(create_patch_args(true).argv(), cat(fixed, {"--binary", "--find-renames", "--cached"}));

    test::TempDir dir;
    // A file whose name looks like an option stays a path after "--".
    auto path = validate_repo_path(dir.path(), "-p x.txt");
    ASSERT_TRUE(path);
    auto one = worktree_diff_args(false);
    // Adding a path also puts the "--" in front of it.
    one.path(*path);
    EXPECT_EQ(one.argv(), cat(fixed, {"--find-renames", "--unified=3", "--", "-p x.txt"}));
    // The newline is there as Git prints it; the argument list below has the id without it.
    const auto base = ObjectId::from_git("4b825dc642cb6eb9a060e54bf8d69288fbee4904\n");
    ASSERT_TRUE(base);
    // The base stands before the revision, so the diff runs from the parent's side to the
    // commit's. No rename option is expected here.
    EXPECT_EQ(
        commit_file_diff_args(*base, name("main~1"), *path).argv(),
        cat(fixed, {"--unified=3", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "main~1", "--", "-p x.txt"}));
}

TEST(DiffArgs, RevisionsAndPatchFiles) {
    // The first ^ asks for the first parent and ^{commit} requires that to be a commit. With -q
    // and --verify Git fails quietly when there is none.
    EXPECT_EQ(first_parent_probe_args(name("v1.0")).argv(),
              (Argv{"rev-parse", "-q", "--verify", "v1.0^^{commit}"}));
    const BranchRange range{name("main"), name("feature/x")};
    // The closing "--" makes Git read the range as a revision even if a file has the same name.
    EXPECT_EQ(branch_stat_args(range).argv(),
              (Argv{"diff", "--no-color", "--stat", "--find-renames", "main..feature/x", "--"}));
    EXPECT_EQ(branch_log_args(range).argv(),
              (Argv{"log", "--no-color", "--oneline", "-n", "20", "main..feature/x", "--"}));
    const auto file = ProgramArg::made_here("/tmp/.tmpAbc123");
    EXPECT_EQ(apply_patch_args(false, file).argv(),
              (Argv{"apply", "--whitespace=nowarn", "/tmp/.tmpAbc123"}));
    // With --check Git tests whether the patch applies and writes nothing.
    EXPECT_EQ(apply_patch_args(true, file).argv(),
              (Argv{"apply", "--whitespace=nowarn", "--check", "/tmp/.tmpAbc123"}));
}

}  // namespace
}  // namespace lb
