// Waiting in a repository's queue holds no thread: calls queued behind a long operation are queue
// entries, the order of the queue is kept, and another repository's calls answer at once.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/runtime.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/app/headless_host.h"
#include "src/git/command/repo_command.h"
#include "tests/support/host_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using namespace std::chrono_literals;

int thread_count() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

TEST(RepoQueueAsync, TurnsAndBlockingWaitersKeepArrivalOrder) {
    RepoLock lock;
    auto first = lock.acquire();
    std::mutex m;
    std::vector<int> order;
    const auto note = [&](int i) {
        std::lock_guard l(m);
        order.push_back(i);
    };
    for (int i = 0; i < 5; ++i) lock.enqueue([&, i](RepoLock::Guard) { note(i); });
    std::thread waiter([&] {
        auto g = lock.acquire();
        note(5);
    });
    for (int i = 0; i < 5000 && lock.waiting() != 6; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(lock.waiting(), 6u);
    for (int i = 6; i < 10; ++i) lock.enqueue([&, i](RepoLock::Guard) { note(i); });
    first.release();
    waiter.join();
    for (int i = 0; i < 5000 && lock.held(); ++i) std::this_thread::sleep_for(1ms);
    std::lock_guard l(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(RepoQueueAsync, CallsQueuedBehindALongOperationHoldNoThread) {
    HeadlessHost host;
    test::TempRepo a, b;
    a.commit_file("a.txt", "a", "a");
    b.commit_file("b.txt", "b", "b");
    const auto id_a = test::register_repo_in(host, a.path());
    const auto id_b = test::register_repo_in(host, b.path());
    // Stands for a commit whose hook runs for a long time.
    auto held = resolve_repo(host.app(), id_a)->lock->acquire();

    const int before = thread_count();
    constexpr int kCalls = 400;  // without queue entries: 400 blocked workers, each a thread
    int answered = 0;
    const std::string args_a = R"({"req":{"repo_id":")" + id_a + R"("}})";
    for (int i = 0; i < kCalls; ++i)
        host.submit("git_status", args_a, "main", [&](CallResult r) {
            EXPECT_TRUE(r.ok) << r.value;
            ++answered;
        });
    // Every call has reached the queue (none holds a worker while it waits).
    auto lock_a = resolve_repo(host.app(), id_a)->lock;
    for (int i = 0; i < 30000 && lock_a->waiting() != kCalls; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(lock_a->waiting(), static_cast<std::size_t>(kCalls));
    EXPECT_EQ(answered, 0);
    EXPECT_LT(thread_count(), before + 64) << "threads grew with the queue";

    // Another repository is not held up.
    auto other = host.call("git_status", R"({"req":{"repo_id":")" + id_b + R"("}})");
    EXPECT_TRUE(other.ok) << other.value;
    EXPECT_EQ(answered, 0);

    held.release();
    host.shell().run_until([&] { return answered == kCalls; });
    EXPECT_EQ(answered, kCalls);
}

// A call refused by its checks answers without waiting behind other work and gives its place up,
// whether the permit had reached the place or not.
TEST(RepoQueueAsync, ACallRefusedBeforeTheQueueLeavesItsPlace) {
    HeadlessHost host;
    test::TempRepo repo;
    repo.commit_file("a.txt", "a", "a");
    const auto id = test::register_repo_in(host, repo.path());
    auto lock = resolve_repo(host.app(), id)->lock;
    const std::string refused = R"({"req":{"repo_id":")" + id + R"(","paths":["a.txt"],"confirm":false}})";
    const std::string status = R"({"req":{"repo_id":")" + id + R"("}})";

    // The queue is free: the refused call's place gets the permit, and passes it on.
    auto r = host.call("git_discard", refused);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.find("invalid_argument"), std::string::npos) << r.value;
    EXPECT_TRUE(host.call("git_status", status).ok);

    // The queue is held: the refusal still answers, and its place is gone.
    auto held = lock->acquire();
    r = host.call("git_discard", refused);
    EXPECT_NE(r.value.find("invalid_argument"), std::string::npos) << r.value;
    for (int i = 0; i < 5000 && lock->waiting() != 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(lock->waiting(), 0u);
    held.release();
    EXPECT_TRUE(host.call("git_status", status).ok);
    EXPECT_FALSE(lock->held());
}

// A call takes its place in the queue when it arrives, not when a worker of the pool gets to it:
// a status sent right after a stage always sees what the stage did.
TEST(RepoQueueAsync, CallsSentBackToBackRunInTheOrderTheyWereSent) {
    HeadlessHost host;
    test::TempRepo repo;
    repo.commit_file("base.txt", "base", "base");
    constexpr int kPairs = 60;
    for (int i = 0; i < kPairs; ++i) repo.write("f" + std::to_string(i) + ".txt", "x");
    const auto id = test::register_repo_in(host, repo.path());

    std::vector<std::string> unseen;
    int answered = 0;
    host.shell().post([&] {
        for (int i = 0; i < kPairs; ++i) {
            const std::string path = "f" + std::to_string(i) + ".txt";
            const nlohmann::json stage{{"req", {{"repo_id", id}, {"paths", {path}}}}};
            host.submit("git_stage", stage.dump(), "main", [&](CallResult r) {
                EXPECT_TRUE(r.ok) << r.value;
                ++answered;
            });
            const nlohmann::json status{{"req", {{"repo_id", id}}}};
            host.submit("git_status", status.dump(), "main", [&, path](CallResult r) {
                ++answered;
                ASSERT_TRUE(r.ok) << r.value;
                const auto answer = nlohmann::json::parse(r.value);
                for (const auto& f : answer["files"])
                    if (f["path"] == path && f["staged"] == true) return;
                unseen.push_back(path);
            });
        }
    });
    host.shell().run_until([&] { return answered == 2 * kPairs; });
    EXPECT_TRUE(unseen.empty()) << unseen.size() << " status calls did not see the stage sent before them, first "
                                << unseen.front();
}

}  // namespace
}  // namespace lb
