// A run's own time limit holds even while the command holds the repository's queue, which lifts
// the usual one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "src/git/process/queue.h"
#include "src/git/process/runner.h"
#include "tests/support/run_exclusive.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using namespace std::chrono_literals;
using test::run_exclusive;

TEST(RunTimeLimit, AFixedLimitHoldsUnderTheQueue) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    const auto hook = repo.path() / ".git/hooks/pre-commit";
    std::ofstream(hook) << "#!/bin/sh\nsleep 30\n";
    // Git skips a hook that is not executable; the commit would then finish at once and no limit
    // would be reached.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

    RepoLock lock;
    // The handle carries no lock of its own; the queue is held through the local lock given to
    // run_exclusive.
    const RepoHandle handle{repo.path(), nullptr, "rid"};
    const auto start = std::chrono::steady_clock::now();
    auto r = run_exclusive(lock, [&] {
        GitCall call{"commit", "-q", "-m", "m"};
        call.time_limit = TimeLimit::Fixed;
        call.fixed_limit = 1s;
        return run_git(handle, std::move(call));
    });
    // The hook sleeps for 30s, so ending within 15s means the 1s limit cut it short, with room for
    // a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Timeout);
    // The message names the configured limit, not the time that really passed.
    EXPECT_EQ(r.error().message, "git timed out after 1s");
}

}  // namespace
}  // namespace lb
