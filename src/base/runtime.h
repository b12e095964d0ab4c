#pragma once
// The async runtime: a worker pool for command tasks, a separate blocking pool for work that may
// sit for a long time (dialogs, listeners, folder scans), and timers. Created on first use.
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/base/unique_function.h"

namespace lb {

namespace runtime {

// Runs `task` detached on the worker pool: at once on a free worker, else after the tasks that
// came before it, as the workers finish theirs. When no task finishes for a short while (every
// worker is held by long work), the waiting tasks get threads of their own.
void spawn(UniqueFunction<void()> task);
// Runs `task` detached on the blocking pool.
void spawn_blocking_detached(UniqueFunction<void()> task);
// Runs `task` on the worker pool after `delay`.
void spawn_after(std::chrono::milliseconds delay, UniqueFunction<void()> task);

// How a blocking task ended abnormally, as it is handed back to the waiting thread. The exception
// itself stays on the thread that threw it: an exception object shared between threads is
// reference counted inside the standard library, where the thread checker cannot see the
// ordering, so only its text travels.
struct TaskFailure {
    std::optional<std::string> what;  // the text of a std::exception; none for anything else
};
// What the waiting thread throws for a task that threw a std::exception: the same text, so that
// describe_panic gives what it gives for the original.
class BlockingTaskError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// What the waiting thread throws for a task that threw anything else.
struct BlockingTaskPanic {};

// Reads the exception being handled on this thread.
TaskFailure capture_task_failure(std::exception_ptr e);
// Throws BlockingTaskError or BlockingTaskPanic on the calling thread.
[[noreturn]] void rethrow_task_failure(TaskFailure f);

// Runs `f` on the blocking pool and waits for its result. A task that throws makes this throw on
// the calling thread as described above, which is how a command reports an abnormal end of such a
// task (describe_panic).
template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Outcome = std::variant<Value, TaskFailure>;
    std::promise<Outcome> p;
    auto fut = p.get_future();
    spawn_blocking_detached([p = std::move(p), f = std::forward<F>(f)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                p.set_value(Outcome(std::in_place_index<0>));
            } else {
                p.set_value(Outcome(std::in_place_index<0>, f()));
            }
        } catch (...) {
            p.set_value(Outcome(std::in_place_index<1>, capture_task_failure(std::current_exception())));
        }
    });
    Outcome r = fut.get();
    if (r.index() == 1) rethrow_task_failure(std::move(std::get<1>(r)));
    if constexpr (!std::is_void_v<R>) return std::move(std::get<0>(r));
}

// Describes an exception that escaped a task, for a command's error text.
std::string describe_panic(std::exception_ptr e);

// For tests and diagnostics: the worker pool's size, and the threads of their own started so far
// for tasks that found every worker held.
std::size_t worker_count();
std::size_t extra_threads_started();

// Waits for every queued task to finish and stops the pools (used at process end and in tests).
void shutdown();

}  // namespace runtime

}  // namespace lb
