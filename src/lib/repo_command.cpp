/*
 * Finds a repository's handle through the application's RepoManager state and runs work on it
 * under a queue rule: through the repository's lock for Exclusive and Read, directly on the
 * calling thread for the other two.
 */
#include "src/lib/repo_command.h"

#include "src/git/process/queue.h"
#include "src/lib/app.h"

namespace lb {

Result<RepoHandle> resolve_repo(App& app, std::string_view repo_id) {
    return resolve_repo(app.state<RepoManager>(), repo_id);
}

void run_queued(QueueRule rule, const RepoHandle& repo, UniqueFunction<void(RepoLock::Guard&)> work) {
    switch (rule) {
        case QueueRule::Exclusive:
            repo.lock->enqueue([w = std::move(work)](RepoLock::Guard held) mutable {
                RepoLockScope scope;
                w(held);
            });
            return;
        case QueueRule::Read:
            repo.lock->enqueue([w = std::move(work)](RepoLock::Guard turn) mutable {
                // Giving up the turn before the work starts lets later entries proceed while it
                // runs; the work receives the released guard.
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
