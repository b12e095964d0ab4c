// The async runtime under load: command bodies block (on Git, on a repository's queue), so a busy
// repository must not take every thread that other commands need.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// What the tasks of a test share. Tasks hold it too, so that it outlives the test: a task let go
// at the test's end still takes the lock on its way out.
struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::size_t started = 0;
    bool let_go = false;
    std::vector<int> order;
};

// Spawns `n` tasks that each count themselves started and wait until let go.
void spawn_held(const std::shared_ptr<Shared>& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        runtime::spawn([s] {
            std::unique_lock l(s->m);
            ++s->started;
            s->cv.notify_all();
            s->cv.wait(l, [&] { return s->let_go; });
        });
}

void let_go(Shared& s) {
    std::lock_guard l(s.m);
    s.let_go = true;
    s.cv.notify_all();
}

// Holds every worker of the pool until let go, so that what is spawned meanwhile waits behind them.
class HeldWorkers {
  public:
    HeldWorkers() {
        spawn_held(s_, runtime::worker_count());
        std::unique_lock l(s_->m);
        s_->cv.wait(l, [&] { return s_->started == runtime::worker_count(); });
    }
    ~HeldWorkers() { let_go(*s_); }

  private:
    std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

// Tasks that find every worker held by long work (an operation on another repository) are not left
// waiting for a worker: they get threads of their own within a fraction of a second, each of them,
// even when every one of them runs long too.
TEST(Runtime, TasksQueuedBehindHeldWorkersStartSoonEvenWhenTheyRunLong) {
    HeldWorkers held;
    constexpr std::size_t kTasks = 6;
    auto s = std::make_shared<Shared>();
    const auto spawned_at = std::chrono::steady_clock::now();
    spawn_held(s, kTasks);
    std::unique_lock l(s->m);
    // A behaviour's bound, not a benchmark: a look at the stall comes every few hundredths of a
    // second, and a runtime that waited seconds for one leaves a call's answer that long behind.
    const bool all_started =
        s->cv.wait_for(l, std::chrono::milliseconds(1500), [&] { return s->started == kTasks; });
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - spawned_at);
    l.unlock();
    let_go(*s);
    EXPECT_TRUE(all_started) << "the tasks queued behind held workers took " << waited.count() << " ms to start";
}

// Tasks that wait for a worker start in the order they came, whoever takes them.
TEST(Runtime, TasksQueuedBehindHeldWorkersStartInTheOrderTheyCame) {
    HeldWorkers held;
    // A long task takes the first thread of its own, so that the tasks after it all wait in the
    // queue before anything takes them, rather than each being taken as it comes.
    auto gate = std::make_shared<Shared>();
    spawn_held(gate, 1);
    {
        std::unique_lock l(gate->m);
        gate->cv.wait(l, [&] { return gate->started == 1; });
    }
    constexpr int kTasks = 64;
    auto s = std::make_shared<Shared>();
    for (int i = 0; i < kTasks; ++i)
        runtime::spawn([s, i] {
            std::lock_guard l(s->m);
            s->order.push_back(i);
            s->cv.notify_all();
        });
    let_go(*gate);
    std::unique_lock l(s->m);
    s->cv.wait(l, [&] { return s->order.size() == static_cast<std::size_t>(kTasks); });
    // A thread held up between taking a task and writing it down puts that one out of its place (on
    // a busy machine, the first one last); a queue served from its far end reverses the whole run.
    int descents = 0;
    for (int i = 1; i < kTasks; ++i) descents += s->order[i] < s->order[i - 1] ? 1 : 0;
    EXPECT_LT(descents, kTasks / 4) << ::testing::PrintToString(s->order);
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
