// The branch git_status answers for every kind of HEAD, through the dispatcher: the text the
// opening of the repository shows. Git's own status header names a HEAD attached outside
// refs/heads "(null)", as it would a branch of that name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;
using test::trim_nl;

TEST(GitStatus, TheBranchIsTheOneTheOpeningShowsForEveryKindOfHead) {
    RepoSession s;
    const std::string base = s.repo.commit_file("a.txt", "a\n", "first");
    const std::string short_id = trim_nl(s.repo.git({"rev-parse", "--short", "HEAD"}));
    s.repo.git({"tag", "v1"});
    s.repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    s.repo.git({"branch", "(null)"});
    s.repo.write("a.txt", "changed\n");

    using Git = std::vector<std::string>;
    struct Row {
        const char* name;
        std::vector<Git> runs;  // in the repository, before the status
        std::string branch;
    };
    const Row rows[] = {
        {"a branch", {{"symbolic-ref", "HEAD", "refs/heads/main"}}, "main"},
        {"a tag", {{"symbolic-ref", "HEAD", "refs/tags/v1"}}, "v1"},
        {"a remote-tracking reference",
         {{"symbolic-ref", "HEAD", "refs/remotes/origin/main"}},
         "origin/main"},
        {"a branch named like Git's header for the two above",
         {{"symbolic-ref", "HEAD", "refs/heads/(null)"}},
         "(null)"},
        {"a branch with no commit yet", {{"symbolic-ref", "HEAD", "refs/heads/unborn"}}, "unborn"},
        // White space other than a blank may end a reference's name, and stays in it.
        {"a branch whose name ends in a no-break space",
         {{"branch", "x\xC2\xA0", base}, {"symbolic-ref", "HEAD", "refs/heads/x\xC2\xA0"}},
         "x\xC2\xA0"},
        {"a tag whose name begins with an ideographic space",
         {{"tag", "\xE3\x80\x80t", base}, {"symbolic-ref", "HEAD", "refs/tags/\xE3\x80\x80t"}},
         "\xE3\x80\x80t"},
        {"a detached HEAD", {{"update-ref", "--no-deref", "HEAD", base}}, "(" + short_id + ")"},
        // Git keeps as much of the reference's name as the others make necessary.
        {"a remote-tracking reference beside a branch of the same short name",
         {{"branch", "origin/main", base}, {"symbolic-ref", "HEAD", "refs/remotes/origin/main"}},
         "remotes/origin/main"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& run : row.runs) s.repo.git(run);
        const json status = s.ok("git_status");
        EXPECT_EQ(status["branch"], row.branch) << status.dump();
        EXPECT_EQ(status["repo_id"], s.repo_id);
        EXPECT_FALSE(status["files"].empty()) << status.dump();
        EXPECT_EQ(s.ok("repo_activate")["branch"], row.branch);
    }
}

}  // namespace
}  // namespace lb
