// Opening, activating and closing repositories: the registry's entries are made and dropped here.
// None of these commands takes the repository queue; the registry lock is held only around one
// registry operation, never across a Git run or a file-system check.
#include "records/answers.h"
#include "records/requests.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/process/current_branch.h"
#include "src/git/process/guard.h"
#include "src/git/process/repo.h"
#include "src/lib/app.h"
#include "src/lib/command.h"

namespace lb {


namespace {

// A broken registry lock is answered with its bare message, not with an error record.
void fail_plain(Invocation& inv, GitCommandError e) {
    inv.reply.err(std::move(e.message));
}

}  // namespace

void repo_open(Invocation&& inv) {
    OpenRepoRequest req;
    if (!decode_arg(inv, req)) return;
    const std::filesystem::path path(std::string(trim_unicode(req.path)));
    if (auto ok = check_repo_path(path); !ok) return fail(inv, std::move(ok).error());
    // Probed before the registry is touched, and again on every opening of a known folder.
    std::string branch = current_branch(path);
    const bool bare = probe_is_bare(path);
    auto& manager = inv.app->state<RepoManager>();
    RepoInfo info;
    {
        auto reg = manager.lock();
        if (!reg) return fail_plain(inv, std::move(reg).error());
        info = register_repo(**reg, path);
    }
    info.branch = std::move(branch);
    info.is_bare = bare;
    inv.reply.ok(encode(info));
}

void repo_activate(Invocation&& inv) {
    ActivateRepoRequest req;
    if (!decode_arg(inv, req)) return;
    auto& manager = inv.app->state<RepoManager>();
    std::filesystem::path path;
    {
        auto reg = manager.lock();
        if (!reg) return fail_plain(inv, std::move(reg).error());
        auto entry = lookup_repo(**reg, req.repo_id);
        if (!entry) return fail(inv, std::move(entry).error());
        path = (*entry)->path;
    }
    RepoInfo info;
    {
        // A close that slipped in between the two scopes is reported here.
        auto reg = manager.lock();
        if (!reg) return fail_plain(inv, std::move(reg).error());
        auto i = repo_info_by_id(**reg, req.repo_id);
        if (!i) return fail(inv, std::move(i).error());
        info = std::move(*i);
    }
    // The folder is not checked again: a deleted one answers with an empty branch.
    info.branch = current_branch(path);
    info.is_bare = probe_is_bare(path);
    inv.reply.ok(encode(info));
}

void repo_close(Invocation&& inv) {
    CloseRepoRequest req;
    if (!decode_arg(inv, req)) return;
    auto& manager = inv.app->state<RepoManager>();
    {
        auto reg = manager.lock();
        if (!reg) return fail_plain(inv, std::move(reg).error());
        if (auto r = unregister_repo(**reg, req.repo_id); !r) return fail(inv, std::move(r).error());
    }
    inv.reply.ok(encode(OkResponse{req.repo_id, true}));
}

}  // namespace lb
