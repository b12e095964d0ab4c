// Biometric unlock on a platform without a biometric facility. The work a real facility would do
// (and wait for) runs on the blocking pool.
#include "src/biometric/biometric.h"

#include <exception>
#include <utility>

#include "src/base/runtime.h"
#include "src/lib/command.h"

namespace lb {

namespace {

// Runs `task` (returning TextResult<T>) on the blocking pool and gives its result. Whatever goes
// wrong there is turned into a result on the pool's own thread: only results cross threads, never
// an exception.
template <class T, class F>
TextResult<T> on_blocking_pool(F task) {
    try {
        return runtime::run_blocking([t = std::move(task)]() mutable -> TextResult<T> {
            try {
                return t();
            } catch (...) {
                return ErrorText{runtime::describe_panic(std::current_exception())};
            }
        });
    } catch (...) {
        // The task could not be handed to the pool (thrown on this thread).
        return ErrorText{runtime::describe_panic(std::current_exception())};
    }
}

constexpr CommandRow kRows[] = {
    command<biometric_available>("biometric_available", CommandMode::Sync),
    command<store_secret>("biometric_store", CommandMode::Async, "secret"),
    command<load_secret>("biometric_load", CommandMode::Async, "reason"),
    command<delete_secret>("biometric_delete", CommandMode::AsyncNoInput),
};

}  // namespace

TextResult<bool> biometric_available() {
    return false;
}

TextResult<void> store_secret(FreeText secret) {
    if (secret.text.empty()) return ErrorText{"secret required"};
    return on_blocking_pool<void>([s = std::move(secret.text)]() mutable -> TextResult<void> {
        // Nothing can take it: wiped where it would have been handed over.
        s.assign(s.size(), '\0');
        return ErrorText{"touch id unavailable"};
    });
}

TextResult<void> load_secret(FreeText /*reason*/) {
    return on_blocking_pool<void>([]() -> TextResult<void> { return {}; });
}

TextResult<void> delete_secret() {
    return on_blocking_pool<void>([]() -> TextResult<void> { return {}; });
}

std::span<const CommandRow> biometric_commands() {
    return kRows;
}

}  // namespace lb
