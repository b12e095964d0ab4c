#pragma once
// The async runtime: a worker pool for command tasks, a separate blocking pool for work that may
// sit for a long time (dialogs, listeners, folder scans), and timers. Created on first use.
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <type_traits>

#include "src/lib/unique_function.h"

namespace lb {

namespace runtime {

// Runs `task` detached on the worker pool.
void spawn(UniqueFunction<void()> task);
// Runs `task` detached on the blocking pool.
void spawn_blocking_detached(UniqueFunction<void()> task);
// Runs `task` on the worker pool after `delay`.
void spawn_after(std::chrono::milliseconds delay, UniqueFunction<void()> task);

// Runs `f` on the blocking pool and waits for its result. A task that throws yields its
// description as the error text, which is how a command reports an abnormal end of such a task.
template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::promise<R> p;
    auto fut = p.get_future();
    spawn_blocking_detached([p = std::move(p), f = std::forward<F>(f)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                p.set_value();
            } else {
                p.set_value(f());
            }
        } catch (...) {
            p.set_exception(std::current_exception());
        }
    });
    return fut.get();
}

// Describes an exception that escaped a task, for a command's error text.
std::string describe_panic(std::exception_ptr e);

// Waits for every queued task to finish and stops the pools (used at process end and in tests).
void shutdown();

}  // namespace runtime

}  // namespace lb
