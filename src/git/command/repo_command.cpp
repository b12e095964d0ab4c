/*
 * Runs repository work in the order calls arrive, not the order their workers start.
 * take_queue_place reserves a place on the repository's lock, CallPlaceScope publishes it to the
 * current thread, and run_queued puts the work into it. Work that finds no matching place joins
 * the queue at its end.
 */
#include "src/git/command/repo_command.h"

#include "records/decode.h"
#include "src/git/process/queue.h"
#include "src/lib/app.h"

namespace lb {

namespace {

// Null outside a CallPlaceScope. The pointer owns nothing, so the place must outlive its scope.
thread_local RepoLock::Place* t_call_place = nullptr;

void join_queue(const RepoHandle& repo, RepoLock::Turn turn) {
    // A place counts only for the lock it was reserved on; work on another repository queues there
    // as usual.
    if (t_call_place && t_call_place->lock() == repo.lock.get()) return t_call_place->fill(std::move(turn));
    repo.lock->enqueue(std::move(turn));
}

}  // namespace

RepoLock::Place take_queue_place(const CommandRow& row, const Invocation& inv) {
    if (row.queue != QueueRule::Exclusive && row.queue != QueueRule::Read) return {};
    if (inv.bytes_payload || !inv.app) return {};
    auto repo_id = find_repo_id(inv.args, row.arg_key);
    if (!repo_id) return {};
    auto repo = registered_handle(inv.app->state<RepoManager>(), *repo_id);
    if (!repo) return {};
    return RepoLock::reserve(std::move(repo->lock));
}

CallPlaceScope::CallPlaceScope(RepoLock::Place& place) : previous_(std::exchange(t_call_place, &place)) {}
// Restoring the earlier pointer lets scopes nest on one thread.
CallPlaceScope::~CallPlaceScope() {
    t_call_place = previous_;
}

Result<RepoHandle> resolve_repo(App& app, std::string_view repo_id) {
    return resolve_repo(app.state<RepoManager>(), repo_id);
}

void run_queued(QueueRule rule, const RepoHandle& repo, UniqueFunction<void(RepoLock::Guard&)> work) {
    switch (rule) {
        case QueueRule::Exclusive:
            join_queue(repo, [w = std::move(work)](RepoLock::Guard held) mutable {
                RepoLockScope scope;
                w(held);
            });
            return;
        case QueueRule::Read:
            join_queue(repo, [w = std::move(work)](RepoLock::Guard turn) mutable {
                // Released before the work starts, so a long read doesn't hold up what is queued
                // behind it.
                turn.release();
                w(turn);
            });
            return;
        case QueueRule::None:
        case QueueRule::NoRepository: {
            RepoLock::Guard none;
            work(none);
            return;
        }
    }
}

}  // namespace lb
