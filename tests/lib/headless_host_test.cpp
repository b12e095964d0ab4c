// The in-process host's lifetime: tasks of its calls may still be running (unwinding, releasing a
// lock) after their answer has arrived, and they reach the host's application and shell.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "src/base/runtime.h"
#include "src/app/headless_host.h"

namespace lb {
namespace {

TEST(HeadlessHost, DestructionWaitsForTasksStillRunning) {
    std::atomic<bool> finished{false};
    {
        HeadlessHost host;
        std::promise<void> started;
        runtime::spawn([&] {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        });
        started.get_future().wait();
    }
    EXPECT_TRUE(finished);
    // The runtime serves the next host as before.
    HeadlessHost next;
    EXPECT_EQ(next.call("biometric_delete").value, "null");
}

}  // namespace
}  // namespace lb
