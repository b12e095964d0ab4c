// The command that lists safety backups.
#include <array>

#include "records/requests.h"
#include "src/git/backup/backup_list.h"
#include "src/git/process/legacy.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"
#include "src/lib/command_areas.h"

namespace lb {

namespace {

// A read command: it waits for what was queued before it, then lists without holding the lock.
void git_backup_list(Invocation&& inv) {
    BackupListRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    auto r = list_backups(h->path, req.repo_id);
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(std::move(*r)));
}

constexpr CommandRow kCommands[] = {
    raw_command<git_backup_list>("git_backup_list", CommandMode::Async, QueueRule::Read),
};

}  // namespace

std::span<const CommandRow> git_backup_commands() {
    return kCommands;
}

}  // namespace lb
