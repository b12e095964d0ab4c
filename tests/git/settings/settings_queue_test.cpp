// Settings commands that change the repository wait for what holds its queue.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "src/git/process/repo.h"
#include "src/git/command/repo_command.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Shows that signing and LFS tracking changes stay unanswered while the repository's lock is held,
// and finish once it is free. For each command the test takes the lock, submits the command from
// the main loop, and runs the loop for 300 ms expecting no answer. It then releases the lock and
// runs the loop until the answer arrives.
TEST(SettingsQueue, ConfigurationAndAttributeChangesWaitForTheQueue) {
    test::RepoSession s;
    const struct {
        const char* command;
        json args;
    } cases[] = {
        {"git_gpg_set_signing_key", {{"key", ""}, {"enabled", false}}},
        {"git_lfs_track", {{"pattern", "*.bin"}}},
        {"git_lfs_untrack", {{"pattern", "*.bin"}}},
    };
    for (const auto& c : cases) {
        auto handle = resolve_repo(s.host.app(), s.repo_id);
        ASSERT_TRUE(handle);
        // Held in an optional so that reset() can release it in mid-test.
        std::optional<RepoLock::Guard> held = handle->lock->acquire();
        json args = c.args;
        args["repoId"] = s.repo_id;
        std::optional<CallResult> answer;
        s.host.shell().post(
            [&] { s.host.submit(c.command, args.dump(), "main", [&](CallResult r) { answer = std::move(r); }); });
        // The main loop sleeps until work arrives: a late no-op wakes it to look again.
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        std::thread waker([&] {
            std::this_thread::sleep_until(until);
            s.host.shell().post([] {});
        });
        s.host.shell().run_until([&] { return answer.has_value() || Clock::now() >= until; });
        waker.join();
        EXPECT_FALSE(answer) << c.command << " answered while another command held the repository";
        held.reset();
        s.host.shell().run_until([&] { return answer.has_value(); });
        ASSERT_TRUE(answer);
        // Only signing has to succeed: the LFS commands may fail where git-lfs is not installed,
        // and here only their waiting counts.
        EXPECT_TRUE(answer->ok || c.command != std::string("git_gpg_set_signing_key")) << answer->value;
    }
}

}  // namespace
}  // namespace lb
