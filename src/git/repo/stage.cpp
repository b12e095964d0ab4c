// Staging, unstaging and discarding whole files. All three hold the repository's lock for their
// whole run, so their Git runs have no time limit.
#include "records/answers.h"
#include "records/requests.h"
#include "src/git/backup/backup.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/status_parse.h"
#include "src/git/process/guard.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"

namespace lb {


namespace {

constexpr std::string_view kConfirmRequired = "destructive operation requires confirm: true";
constexpr std::string_view kDiscardOp = "discard";

// Resolves the repository and checks the paths, before the queue is joined: a bad request never
// waits behind other work.
struct Prepared {
    RepoHandle handle;
    std::vector<std::string> paths;
};
Result<Prepared> prepare(Invocation& inv, std::string_view repo_id, const std::vector<std::string>& paths) {
    auto h = resolve_repo(*inv.app, repo_id);
    if (!h) return std::move(h).error();
    auto rels = validate_repo_paths(h->path, paths);
    if (!rels) return std::move(rels).error();
    return Prepared{std::move(*h), std::move(*rels)};
}

Result<void> discard(const RepoHandle& h, const std::vector<std::string>& paths) {
    auto st = run_git_checked(h, status_args());
    if (!st) return std::move(st).error();
    auto plan = collect_discard_paths(st->out, paths);
    std::string().swap(st->out);
    if (!plan.unchanged.empty()) {
        std::string msg = "no changes to discard in: ";
        for (std::size_t i = 0; i < plan.unchanged.size(); ++i) {
            if (i > 0) msg += ", ";
            msg += plan.unchanged[i];
        }
        return with_repo_id(invalid_argument_error(msg), h.repo_id);
    }
    if (auto b = take_safety_backup(h.path, kDiscardOp, std::span<const std::string>(paths)); !b) {
        return with_repo_id(std::move(b).error(), h.repo_id);
    }
    // One run per path: the first failure stops, the paths before it stay discarded.
    for (const auto& item : plan.work) {
        std::vector<std::string> args;
        if (item.untracked) {
            args = {"clean", "-fd", "--", item.path};
        } else {
            // From the index: staged changes of the path stay staged.
            args = {"checkout", "--", item.path};
        }
        if (auto r = run_git_checked(h, args); !r) return std::move(r).error();
    }
    return {};
}

}  // namespace

void git_stage(Invocation&& inv) {
    StageRequest req;
    if (!decode_arg(inv, req)) return;
    auto p = prepare(inv, req.repo_id, req.paths);
    if (!p) return fail(inv, std::move(p).error());
    // add_paths forces only files named one by one; a folder never drags in the ignored files
    // below it (keys, .env).
    auto r = run_exclusive(*p->handle.lock,
                           [&] { return add_paths(p->handle.path, p->paths, p->handle.repo_id); });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{p->handle.repo_id, true}));
}

void git_unstage(Invocation&& inv) {
    StageRequest req;
    if (!decode_arg(inv, req)) return;
    auto p = prepare(inv, req.repo_id, req.paths);
    if (!p) return fail(inv, std::move(p).error());
    auto r = run_exclusive(*p->handle.lock, [&]() -> Result<GitOutput> {
        GitRunOptions opts = default_git_options();
        std::vector<std::string> args = {"reset", "HEAD"};
        // The list goes on stdin: tens of thousands of paths would not fit on a command line. The
        // closing "--" keeps "HEAD" a revision in a repository without commits, where Git would
        // otherwise take it for a missing file.
        pathspec_from_stdin(args, opts, p->paths);
        args.push_back("--");
        return run_git_checked(p->handle, args, opts);
    });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{p->handle.repo_id, true}));
}

void git_discard(Invocation&& inv) {
    DiscardRequest req;
    if (!decode_arg(inv, req)) return;
    // Checked before anything else, an unknown repository included.
    if (!req.confirm) return fail(inv, invalid_argument_error(kConfirmRequired));
    auto p = prepare(inv, req.repo_id, req.paths);
    if (!p) return fail(inv, std::move(p).error());
    auto r = run_exclusive(*p->handle.lock, [&] { return discard(p->handle, p->paths); });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{p->handle.repo_id, true}));
}

}  // namespace lb
