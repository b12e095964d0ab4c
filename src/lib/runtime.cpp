#include "src/lib/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <thread>

namespace lb::runtime {

namespace {

struct Pools {
    // Command bodies are ordinary blocking code (they wait for Git), so the worker pool is sized
    // for concurrency, not for cores.
    asio::thread_pool workers{std::max(8u, std::thread::hardware_concurrency() * 2)};
    asio::thread_pool blocking{32};
    asio::io_context timers;
    asio::executor_work_guard<asio::io_context::executor_type> guard{timers.get_executor()};
    std::thread timer_thread{[this] { timers.run(); }};

    ~Pools() {
        guard.reset();
        timers.stop();
        if (timer_thread.joinable()) timer_thread.join();
        workers.join();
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
    asio::post(pools().workers, [t = std::move(task)]() mutable { run_guarded(t); });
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
