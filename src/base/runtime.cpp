#include "src/base/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace lb::runtime {

namespace {

struct Pools {
    // Command bodies are ordinary blocking code (they wait for Git and for a repository's queue), so
    // the worker pool is sized for concurrency, not for cores.
    const std::size_t worker_count = std::max(8u, std::thread::hardware_concurrency() * 2);
    asio::thread_pool workers{worker_count};
    asio::thread_pool blocking{32};
    asio::io_context timers;
    asio::executor_work_guard<asio::io_context::executor_type> guard{timers.get_executor()};
    std::thread timer_thread{[this] { timers.run(); }};

    // Tasks handed to the worker pool and not yet finished. While it is below the pool's size a
    // posted task finds a free thread at once.
    std::atomic<std::size_t> in_flight{0};
    // Threads of their own for the tasks that come when every worker is taken.
    std::mutex extra_mutex;
    std::condition_variable extra_cv;
    std::size_t extra_running = 0;

    ~Pools() {
        guard.reset();
        timers.stop();
        if (timer_thread.joinable()) timer_thread.join();
        workers.join();
        {
            std::unique_lock lock(extra_mutex);
            extra_cv.wait(lock, [this] { return extra_running == 0; });
        }
        blocking.join();
    }
};

std::mutex g_mutex;
std::unique_ptr<Pools> g_pools;

Pools& pools() {
    std::lock_guard lock(g_mutex);
    if (!g_pools) g_pools = std::make_unique<Pools>();
    return *g_pools;
}

void run_guarded(UniqueFunction<void()>& task) {
    try {
        task();
    } catch (...) {
        // A task that throws must not take the process down; its reply handle, if any, has already
        // been dropped during unwinding, which answers the call.
    }
}

}  // namespace

void spawn(UniqueFunction<void()> task) {
    auto& p = pools();
    if (p.in_flight.fetch_add(1) < p.worker_count) {
        asio::post(p.workers, [&p, t = std::move(task)]() mutable {
            run_guarded(t);
            p.in_flight.fetch_sub(1);
        });
        return;
    }
    p.in_flight.fetch_sub(1);
    // Every worker is taken, and its task may be waiting behind a long operation of one
    // repository. A task queued after them could wait just as long although it concerns another
    // repository, so it gets a thread of its own instead.
    {
        std::lock_guard lock(p.extra_mutex);
        ++p.extra_running;
    }
    auto shared = std::make_shared<UniqueFunction<void()>>(std::move(task));
    const auto done = [&p] {
        std::lock_guard lock(p.extra_mutex);
        if (--p.extra_running == 0) p.extra_cv.notify_all();
    };
    try {
        std::thread([shared, done]() mutable {
            run_guarded(*shared);
            shared.reset();  // whatever the task owned goes before shutdown may proceed
            done();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: queue it after all.
        done();
        asio::post(p.workers, [shared]() mutable { run_guarded(*shared); });
    }
}

void spawn_blocking_detached(UniqueFunction<void()> task) {
    asio::post(pools().blocking, [t = std::move(task)]() mutable { run_guarded(t); });
}

void spawn_after(std::chrono::milliseconds delay, UniqueFunction<void()> task) {
    auto& p = pools();
    auto timer = std::make_shared<asio::steady_timer>(p.timers, delay);
    timer->async_wait([timer, t = std::move(task)](const std::error_code& ec) mutable {
        if (!ec) spawn(std::move(t));
    });
}

TaskFailure capture_task_failure(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return TaskFailure{std::string(ex.what())};
    } catch (...) {
    }
    return TaskFailure{};
}

void rethrow_task_failure(TaskFailure f) {
    if (f.what) throw BlockingTaskError(*f.what);
    throw BlockingTaskPanic{};
}

std::string describe_panic(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("task panicked: ") + ex.what();
    } catch (...) {
    }
    return "task panicked";
}

void shutdown() {
    std::unique_ptr<Pools> p;
    {
        std::lock_guard lock(g_mutex);
        p = std::move(g_pools);
    }
    p.reset();
}

}  // namespace lb::runtime
