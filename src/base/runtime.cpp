#include "src/base/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace lb::runtime {

namespace {

void run_guarded(UniqueFunction<void()>& task) {
    try {
        task();
    } catch (...) {
        // A task that throws must not take the process down; its reply handle, if any, has already
        // been dropped during unwinding, which answers the call.
    }
}

// How long the waiting tasks' head may see no task finish before a thread of its own is started
// for them: every worker is then held by long work (a Git run, an exclusive operation), not by a
// burst of short ones.
constexpr std::chrono::milliseconds kStallGrace{20};

struct Pools {
    // Command bodies are ordinary blocking code (they wait for Git and for a repository's queue), so
    // the worker pool is sized for concurrency, not for cores.
    const std::size_t worker_count = std::max(8u, std::thread::hardware_concurrency() * 2);
    asio::thread_pool workers{worker_count};
    asio::thread_pool blocking{32};
    asio::io_context timers;
    asio::executor_work_guard<asio::io_context::executor_type> guard{timers.get_executor()};
    std::thread timer_thread{[this] { timers.run(); }};

    std::mutex mutex;
    // Workers taken by a task, at most worker_count. While one is free a task starts at once.
    std::size_t busy = 0;
    // Tasks that came when every worker was taken, in arrival order: a worker takes the next as
    // it finishes. A burst of short tasks (calls on their way into a repository's queue) is
    // served so, by the workers it finds, and takes no thread.
    std::deque<UniqueFunction<void()>> waiting;
    // Tasks finished, by any thread: the workers' progress.
    std::uint64_t finished = 0;
    std::uint64_t finished_at_last_look = 0;
    bool looking = false;           // a look at the stall is due
    std::size_t stalled_looks = 0;  // in a row
    bool closing = false;
    // Threads of their own that take waiting tasks while the workers are held by long work: a
    // task behind them could wait just as long although it concerns another repository.
    std::condition_variable extra_cv;
    std::size_t extra_running = 0;
    std::size_t extra_started = 0;

    ~Pools() {
        guard.reset();
        timers.stop();
        if (timer_thread.joinable()) timer_thread.join();
        {
            // Nothing looks at the workers any more: whatever still waits, or comes, gets a thread
            // of its own, so that no task waits for a worker held by a task that waits for it.
            std::lock_guard lock(mutex);
            closing = true;
            for (std::size_t i = 0; i < waiting.size(); ++i) start_extra_locked();
        }
        workers.join();
        {
            std::unique_lock lock(mutex);
            extra_cv.wait(lock, [this] { return extra_running == 0; });
        }
        blocking.join();
    }

    // Runs on a worker after its task: takes the waiting tasks until none is left.
    void after_task() {
        for (;;) {
            UniqueFunction<void()> next;
            {
                std::lock_guard lock(mutex);
                ++finished;
                if (waiting.empty()) {
                    --busy;
                    return;
                }
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            run_guarded(next);
        }
    }

    void start_extra_locked() {
        ++extra_running;
        ++extra_started;
        try {
            std::thread([this] { extra_thread(); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the workers take the waiting tasks as they finish.
            --extra_running;
        }
    }

    void extra_thread() {
        for (;;) {
            UniqueFunction<void()> next;
            {
                std::lock_guard lock(mutex);
                if (waiting.empty()) {
                    // Whatever the tasks owned went before shutdown may proceed.
                    if (--extra_running == 0) extra_cv.notify_all();
                    return;
                }
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            run_guarded(next);
            next = {};
            std::lock_guard lock(mutex);
            ++finished;
        }
    }

    void look_later_locked() {
        if (looking || closing) return;
        looking = true;
        finished_at_last_look = finished;
        auto timer = std::make_shared<asio::steady_timer>(timers, kStallGrace);
        timer->async_wait([this, timer](const std::error_code& ec) {
            if (!ec) look_at_stall();
        });
    }

    void look_at_stall() {
        std::lock_guard lock(mutex);
        looking = false;
        if (waiting.empty()) {
            stalled_looks = 0;
            return;
        }
        if (finished == finished_at_last_look) {
            // One thread, then two, then four at each look that finds them still stalled: as many
            // long tasks as there are waiting get threads soon, a short stall takes one.
            const std::size_t n =
                std::min(waiting.size(), std::size_t{1} << std::min<std::size_t>(stalled_looks, 2));
            ++stalled_looks;
            for (std::size_t i = 0; i < n; ++i) start_extra_locked();
        } else {
            stalled_looks = 0;
        }
        look_later_locked();
    }
};

std::mutex g_mutex;
std::unique_ptr<Pools> g_pools;

Pools& pools() {
    std::lock_guard lock(g_mutex);
    if (!g_pools) g_pools = std::make_unique<Pools>();
    return *g_pools;
}

}  // namespace

void spawn(UniqueFunction<void()> task) {
    auto& p = pools();
    {
        std::lock_guard lock(p.mutex);
        if (p.busy == p.worker_count) {
            p.waiting.push_back(std::move(task));
            if (p.closing) {
                p.start_extra_locked();
            } else {
                p.look_later_locked();
            }
            return;
        }
        ++p.busy;
    }
    asio::post(p.workers, [&p, t = std::move(task)]() mutable {
        run_guarded(t);
        t = {};
        p.after_task();
    });
}

std::size_t extra_threads_started() {
    auto& p = pools();
    std::lock_guard lock(p.mutex);
    return p.extra_started;
}

std::size_t worker_count() {
    return pools().worker_count;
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
