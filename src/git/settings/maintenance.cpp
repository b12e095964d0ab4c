// Git's own maintenance of a repository.
#include <chrono>
#include <utility>

#include "src/git/process/runner.h"
#include "src/git/settings/settings.h"

namespace lb {

namespace {

// Maintenance holds the repository's queue and may take long on a large repository, but a run that
// hangs must not hold every later command of the repository for ever.
constexpr std::chrono::minutes kMaintenanceLimit{60};

}  // namespace

GitArgs maintenance_args() {
    return GitArgs{"maintenance", "run"};
}

Result<OkResponse> run_maintenance(const RepoHandle& repo, const RepoRequest&) {
    // The queue lifts the usual limit of a run; this one bounds it instead.
    GitCall call{maintenance_args()};
    call.time_limit = TimeLimit::Fixed;
    call.fixed_limit = kMaintenanceLimit;
    if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
