// Tag listing, creation and deletion, and reference resolution.
#include "records/answers.h"
#include "records/requests.h"
#include "src/git/branches/command_bodies.h"
#include "src/git/branches/resolve.h"
#include "src/git/branches/tags.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"
#include "src/git/process/parsers.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"

namespace lb {

void git_tag_list(Invocation&& inv) {
    TagListRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    // Comes before the Git run, so that the list reflects tag changes queued ahead of it.
    wait_for_repo_queue(*h->lock);
    auto out = run_git_checked(*h, build_tag_list_args());
    if (!out) return fail(inv, std::move(out).error());
    inv.reply.ok(encode(TagListResponse{h->repo_id, parse_tag_list(out->out)}));
}

void git_tag_create(Invocation&& inv) {
    TagCreateRequest req;
    if (!decode_arg(inv, req)) return;
    // Built before the repository lookup and the queue, so a request that fails validation is
    // answered without waiting.
    auto built = build_tag_create_args(req.name, req.ref, req.message, req.annotated);
    if (built.error) return fail(inv, std::move(*built.error));
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    // Only the Git run takes the queue; validation and the reply stay outside it.
    auto r = run_exclusive(*h->lock, [&] { return run_git_checked(*h, built.args); });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

void git_tag_delete(Invocation&& inv) {
    TagDeleteRequest req;
    if (!decode_arg(inv, req)) return;
    // Tested ahead of the name and the lookup, so an unconfirmed request never gets as far as Git.
    if (!req.confirm)
        return fail(inv, invalid_argument_error("destructive operation requires confirm: true"));
    auto name = require_non_empty(req.name, "tag name");
    if (!name) return fail(inv, std::move(name).error());
    if (auto d = reject_dash_prefixed(*name, "Tag name"); !d) return fail(inv, std::move(d).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    // The "--" ends Git's options, so what follows is read as a tag name.
    auto r = run_exclusive(*h->lock, [&] { return run_git_checked(*h, {"tag", "-d", "--", *name}); });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

// Answers the id of the first candidate that Git resolves. When none does, the reply is still ok
// but carries no id; errors are kept for a bad request or a repository that can't be resolved.
void git_resolve_ref(Invocation&& inv) {
    ResolveRefRequest req;
    if (!decode_arg(inv, req)) return;
    auto name = trim_ws(req.name);
    if (!valid_resolve_name(req.kind, name)) return fail(inv, invalid_argument_error("invalid ref name"));
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());

    // Joins no queue: a deep link is resolved at once, against whatever state Git reports now.
    std::vector<std::string> remotes;
    // Tags and commits have no per-remote candidates and skip this run. If it fails the list stays
    // empty, and the local branch is still tried.
    if (req.kind == RefKind::branch) {
        if (auto out = run_git_output(h->path, {"remote"})) remotes = collect_trimmed_lines(out->out);
    }
    ResolveRefResponse r{h->repo_id, std::nullopt};
    // With "origin" as the one remote, "x" gives refs/heads/x, then refs/remotes/origin/x.
    // "origin/x" gives refs/heads/origin/x, refs/remotes/origin/origin/x, then
    // refs/remotes/origin/x.
    for (auto& candidate : qualify_ref_name(req.kind, name, remotes)) {
        // Peels an annotated tag to its commit; without the suffix Git would print the tag
        // object's own id.
        candidate += "^{commit}";
        auto out = run_git_output(h->path, {"rev-parse", "--verify", "-q", candidate});
        if (out) {
            r.sha = std::string(trim_ws(out->out));
            break;
        }
    }
    inv.reply.ok(encode(r));
}

}  // namespace lb
