#pragma once
// Holding a repository's queue from a test's own thread, as an exclusive command's operation holds it.
#include <utility>

#include "src/git/process/queue.h"

namespace lb::test {

// Runs `body` holding the permit, with RepoLockScope set; returns its result unchanged. The permit
// is released however the body ends. Blocks the calling thread while waiting.
template <class F>
decltype(auto) run_exclusive(RepoLock& lock, F&& body) {
    RepoLock::Guard guard = lock.acquire();
    RepoLockScope scope;
    return std::forward<F>(body)();
}

}  // namespace lb::test
