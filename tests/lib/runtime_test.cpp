// The async runtime under load: command bodies block (on Git, on a repository's queue), so a busy
// repository must not take every thread that other commands need.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "src/app/headless_host.h"
#include "src/base/runtime.h"
#include "src/git/command/repo_command.h"
#include "src/git/process/repo.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

std::string open_repo(HeadlessHost& host, const test::TempRepo& repo) {
    const auto r = host.call("repo_open", nlohmann::json{{"req", {{"path", repo.str()}}}}.dump());
    EXPECT_TRUE(r.ok) << r.value;
    return nlohmann::json::parse(r.value).at("repo_id").get<std::string>();
}

std::string status_args(const std::string& repo_id) {
    return nlohmann::json{{"req", {{"repo_id", repo_id}}}}.dump();
}

TEST(Runtime, ReadsQueuedBehindABusyRepositoryDoNotHoldUpAnotherRepository) {
    test::TempRepo busy, other;
    busy.commit_file("a.txt", "a\n", "first");
    other.commit_file("b.txt", "b\n", "first");
    HeadlessHost host;
    const auto busy_id = open_repo(host, busy);
    const auto other_id = open_repo(host, other);

    // An exclusive operation holds the busy repository for as long as the test wants.
    auto h = resolve_repo(host.app(), busy_id);
    ASSERT_TRUE(h);
    std::mutex m;
    std::condition_variable cv;
    std::optional<RepoLock::Guard> held = h->lock->acquire();
    bool other_answered = false;
    bool gave_up = false;
    const auto release = [&] {
        std::lock_guard l(m);
        held.reset();
    };

    // Far more reads wait in its queue than the runtime has worker threads.
    const unsigned waiting = 8 * std::max(8u, std::thread::hardware_concurrency());
    std::size_t busy_answers = 0;
    host.shell().post([&] {
        for (unsigned i = 0; i < waiting; ++i)
            host.submit("git_status", status_args(busy_id), "main", [&](CallResult r) {
                EXPECT_TRUE(r.ok) << r.value;
                ++busy_answers;
            });
    });

    // Without an answer for the other repository the test would hang: a watchdog lets the busy
    // repository go after a generous while and records that the other one had to wait for it.
    std::thread watchdog([&] {
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return other_answered; })) {
            gave_up = true;
            held.reset();
        }
    });
    const auto r = host.call("git_status", status_args(other_id));
    {
        std::lock_guard l(m);
        other_answered = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_FALSE(gave_up) << "git_status of another repository waited for the busy repository's queue";

    release();
    host.shell().run_until([&] { return busy_answers == waiting; });
    EXPECT_EQ(busy_answers, waiting);
}

// Calls on their way into a repository's queue each do a little work on a worker (the look at the
// folder, the checks). A burst of them that finds every worker held by long work (operations on
// other repositories) is served by a thread or a few, not by a thread each; the burst here is
// refused by its checks, so that no Git runs.
TEST(Runtime, ABurstOfCallsThatFindsEveryWorkerHeldTakesAFewThreadsNotOneEach) {
    test::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    HeadlessHost host;
    const auto id = open_repo(host, repo);
    // A commit whose hook runs long holds the repository.
    auto held = resolve_repo(host.app(), id)->lock->acquire();

    std::mutex m;
    std::condition_variable cv;
    bool let_go = false;
    std::size_t holding = 0;
    const std::size_t workers = runtime::worker_count();
    for (std::size_t i = 0; i < workers; ++i)
        runtime::spawn([&] {
            std::unique_lock l(m);
            ++holding;
            cv.notify_all();
            cv.wait(l, [&] { return let_go; });
        });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return holding == workers; });
    }

    const std::size_t before = runtime::extra_threads_started();
    constexpr std::size_t kCalls = 200;
    std::atomic<std::size_t> answered{0};
    const std::string outside = nlohmann::json{{"req", {{"repo_id", id}, {"paths", {"../outside"}}}}}.dump();
    host.shell().post([&] {
        for (std::size_t i = 0; i < kCalls; ++i)
            host.submit("git_stage", outside, "main", [&](CallResult r) {
                EXPECT_NE(r.value.find("path_outside_repo"), std::string::npos) << r.value;
                ++answered;
            });
    });
    // The calls are answered while the workers stay held; should they not be, a watchdog lets the
    // workers go after a generous while and records it.
    bool gave_up = false;
    std::thread watchdog([&] {
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return let_go; })) {
            gave_up = true;
            let_go = true;
            cv.notify_all();
        }
    });
    host.shell().run_until([&] { return answered == kCalls; });
    const std::size_t started = runtime::extra_threads_started() - before;
    {
        std::lock_guard l(m);
        let_go = true;
    }
    cv.notify_all();
    watchdog.join();
    held.release();
    EXPECT_FALSE(gave_up) << "the calls waited for the workers";
    EXPECT_EQ(answered, kCalls);
    EXPECT_LT(started, 16u) << "threads started for " << kCalls << " calls";
    EXPECT_TRUE(host.call("git_status", status_args(id)).ok);
}

// What a blocking task gives back, and how its abnormal end reaches the waiting thread: as a new
// exception thrown there with the same text, never the task's own exception object.
TEST(Runtime, BlockingTasksHandBackValuesAndTheTextOfTheirFailures) {
    EXPECT_EQ(runtime::run_blocking([] { return std::string("value"); }), "value");
    EXPECT_NO_THROW(runtime::run_blocking([] {}));

    const auto failure_of = [](auto task) -> std::string {
        try {
            runtime::run_blocking(task);
        } catch (const std::exception& e) {
            return std::string("exception: ") + e.what() + " / " +
                   runtime::describe_panic(std::current_exception());
        } catch (...) {
            return "other / " + runtime::describe_panic(std::current_exception());
        }
        return "none";
    };
    EXPECT_EQ(failure_of([]() -> int { throw std::runtime_error("disk on fire"); }),
              "exception: disk on fire / task panicked: disk on fire");
    EXPECT_EQ(failure_of([] { throw std::out_of_range("index"); }),
              "exception: index / task panicked: index");
    EXPECT_EQ(failure_of([] { throw 42; }), "other / task panicked");
}

}  // namespace
}  // namespace lb
