// Commits a step leaves behind: kept under a backup reference before HEAD or a branch moves away
// from the last reference that reaches them.
#include <algorithm>

#include "src/git/backup/backup.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

// "rev-list -n 1 {commit} --not --exclude={moved}... --all {to}...": a commit `commit` reaches that
// nothing reaches once the moves are made (the reflogs left out), or nothing. "--all" takes every
// reference, HEAD and the linked worktrees' HEADs; the moved ones are left out of it and stand by
// the commits they go to.
GitArgs left_behind_args(const ObjectId& commit, std::span<const RefMove> moves) {
    GitArgs a{"rev-list", "-n", "1"};
    a.add(commit).add("--not");
    for (const auto& m : moves) a.option("--exclude=", m.ref);
    a.add("--all");
    for (const auto& m : moves)
        if (m.to) a.add(*m.to);
    a.end_of_options();
    return a;
}

}  // namespace

BackupResult<void> keep_commits_left(const fs::path& folder, std::string_view op,
                                     std::span<const RefMove> moves) {
    std::vector<ObjectId> looked;
    for (const auto& m : moves) {
        const auto same = [&](const ObjectId& id) { return id.view() == m.from.view(); };
        if (std::any_of(looked.begin(), looked.end(), same)) continue;
        if (std::any_of(moves.begin(), moves.end(), [&](const RefMove& o) { return o.to && same(*o.to); }))
            continue;
        looked.push_back(m.from);
        auto left = run_git(RepoHandle::folder(folder), left_behind_args(m.from, moves));
        if (!left) return backup_failed_error(op, std::move(left).error());
        if (trim_unicode(left->out).empty()) continue;
        if (auto pin = pin_backup_ref(folder, m.from, op); !pin) return std::move(pin).error();
    }
    return {};
}

BackupResult<void> keep_head_left(const fs::path& folder, std::string_view op, const HeadTarget& to,
                                  BranchFollows follows, bool head_kept) {
    if (head_kept) return {};
    const auto repo = RepoHandle::folder(folder);
    auto branch = read_head_branch(repo);
    if (!branch) return backup_failed_error(op, std::move(branch).error());
    // A branch that stays where it is still reaches HEAD's commit.
    if (!branch->detached() && follows == BranchFollows::No) return {};
    auto head = read_head_commit(repo);
    if (!head) return backup_failed_error(op, std::move(head).error());
    if (!*head) return {};
    auto target = to();
    if (!target) return backup_failed_error(op, std::move(target).error());
    if (*target && (*target)->view() == (*head)->view()) return {};
    std::vector<RefMove> moves{{"HEAD", **head, *target}};
    if (!branch->detached()) moves.push_back({branch->ref, **head, *target});
    return keep_commits_left(folder, op, moves);
}

}  // namespace lb
