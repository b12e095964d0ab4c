// The lease of a forced push, worked out on real repositories from the branch's upstream settings
// and remote-tracking references.
#include <gtest/gtest.h>

#include "src/git/push/push_commands.h"
#include "tests/git/push/push_support.h"

namespace lb {
namespace {

using push_test::TempRepo;

void expect_lease(const Lease& got, Lease::Kind kind, std::string_view branch) {
    EXPECT_EQ(got.kind, kind);
    EXPECT_EQ(got.remote_branch, branch);
}

TEST(PushLease, FromUpstreamSettingsAndTrackingReferences) {
    TempRepo repo;
    const auto tip = repo.commit_file("a.txt", "a\n", "first");
    repo.git({"update-ref", "refs/remotes/origin/trunk", tip});
    repo.git({"config", "branch.main.remote", "origin"});
    repo.git({"config", "branch.main.merge", "refs/heads/trunk"});
    const RepoHandle h{repo.path(), nullptr, "rid"};
    const std::vector<std::string> remotes{"backup", "origin"};

    // The current branch's upstream names the remote branch.
    expect_lease(push_lease(h, std::nullopt, std::nullopt, remotes), Lease::Tracked, "trunk");
    expect_lease(push_lease(h, "origin", "main", remotes), Lease::Tracked, "trunk");
    // Another remote: the upstream's branch name is not consulted, and without a tracking
    // reference there the branch must not exist on it yet.
    expect_lease(push_lease(h, "backup", "main", remotes), Lease::Absent, "main");
    repo.git({"update-ref", "refs/remotes/backup/main", tip});
    expect_lease(push_lease(h, "backup", "main", remotes), Lease::Tracked, "main");
    // A refspec: the lease is on its destination.
    expect_lease(push_lease(h, "origin", "main:refs/heads/trunk", remotes), Lease::Tracked, "trunk");
    expect_lease(push_lease(h, "origin", "main:release", remotes), Lease::Absent, "release");
    // A branch with no upstream, no remote named: where Git pushes, origin.
    repo.git({"branch", "side"});
    repo.git({"update-ref", "refs/remotes/origin/side", tip});
    expect_lease(push_lease(h, std::nullopt, "side", remotes), Lease::Tracked, "side");
    // A detached HEAD and no branch: the plain lease.
    repo.git({"switch", "-q", "--detach"});
    expect_lease(push_lease(h, std::nullopt, std::nullopt, remotes), Lease::AnyBranch, "");
}

}  // namespace
}  // namespace lb
