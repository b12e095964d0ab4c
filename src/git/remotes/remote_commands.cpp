// Remote listing and editing. Every answer is the remote list as Git reports it after the call.
#include "records/answers.h"
#include "records/requests.h"
#include "src/git/branches/command_bodies.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/git/remotes/remote_list.h"
#include "src/lib/command.h"

namespace lb {

// Takes no lock of its own: edit_and_list calls it inside its exclusive run, and git_remote_list
// calls it after waiting for the queue. The id is only copied into the answer; the folder decides
// where Git runs.
Result<RemoteListResponse> list_remotes(const std::filesystem::path& folder, std::string_view repo_id) {
    auto out = run_git_checked(folder, {"remote", "-v"}, repo_id);
    if (!out) return std::move(out).error();
    return RemoteListResponse{std::string(repo_id), parse_remote_list(out->out)};
}

namespace {

// The empty check comes first, so the dash check has a first character to look at. A name such as
// "-v" is refused here even though the argument list also puts "--" before it.
Result<std::string> remote_name(std::string_view value) {
    auto name = require_non_empty(value, "remote name");
    if (!name) return name;
    if (auto d = reject_dash_prefixed(*name, "Remote name"); !d) return std::move(d).error();
    return name;
}

// An edit and the re-listing under one hold of the repository lock, so that the answer shows the
// state right after the edit.
void edit_and_list(Invocation& inv, std::string_view repo_id, std::vector<std::string> args) {
    auto h = resolve_repo(*inv.app, repo_id);
    if (!h) return fail(inv, std::move(h).error());
    auto r = run_exclusive(*h->lock, [&]() -> Result<RemoteListResponse> {
        // A failed edit returns at once with Git's error, and no listing is run.
        if (auto e = run_git_checked(*h, args); !e) return std::move(e).error();
        return list_remotes(h->path, h->repo_id);
    });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(*r));
}

// Req must have repo_id, name and url. Both texts are trimmed before they are checked, so " origin
// " reaches Git as "origin" and a name of blanks alone is refused as empty.
template <class Req>
void add_or_set_url(Invocation& inv, const char* subcommand) {
    Req req;
    if (!decode_arg(inv, req)) return;
    auto name = std::string(trim_ws(req.name));
    auto url = std::string(trim_ws(req.url));
    if (name.empty()) return fail(inv, invalid_argument_error("remote name must not be empty"));
    if (url.empty()) return fail(inv, invalid_argument_error("remote url must not be empty"));
    if (auto d = reject_dash_prefixed(name, "Remote name"); !d) return fail(inv, std::move(d).error());
    // The URL gets no dash check, so "--" must stay in front of the operands: it keeps Git from
    // reading a URL that starts with a dash as an option.
    edit_and_list(inv, req.repo_id, {"remote", subcommand, "--", name, url});
}

}  // namespace

void git_remote_list(Invocation&& inv) {
    RemoteListRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    // A plain listing waits here but does not run inside run_exclusive, as an edit's re-listing
    // does.
    wait_for_repo_queue(*h->lock);
    auto r = list_remotes(h->path, h->repo_id);
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(*r));
}

void git_remote_add(Invocation&& inv) {
    add_or_set_url<RemoteAddRequest>(inv, "add");
}

void git_remote_set_url(Invocation&& inv) {
    add_or_set_url<RemoteSetUrlRequest>(inv, "set-url");
}

void git_remote_remove(Invocation&& inv) {
    RemoteRemoveRequest req;
    if (!decode_arg(inv, req)) return;
    auto name = remote_name(req.name);
    if (!name) return fail(inv, std::move(name).error());
    edit_and_list(inv, req.repo_id, {"remote", "remove", "--", *name});
}

}  // namespace lb
