// Remote listing and editing.
#include <map>

#include "src/git/branches/branch_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/remote_listing.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/remotes/remote_commands.h"

namespace lb {

namespace {

// Shared by the plain listing and by every edit, so both answer in the same form. The id in the
// answer comes from the handle, not from the request.
Result<RemoteListResponse> read_remotes(const RepoHandle& repo) {
    auto out = run_git(repo, remote_listing_args());
    if (!out) return std::move(out).error();
    return RemoteListResponse{repo.repo_id, parse_remote_list(out->out)};
}

// The edit and the re-listing run under one hold of the repository's queue, so the answer shows
// the state right after the edit.
Result<RemoteListResponse> edit_and_list(const RepoHandle& repo, GitArgs edit) {
    // The edit's own output is dropped; only its success matters. When it fails, the listing is
    // not run and the caller gets the edit's error.
    if (auto r = run_git(repo, std::move(edit)); !r) return std::move(r).error();
    return read_remotes(repo);
}

// Both texts must be there before the name's dash rule: the URL has no dash rule of its own (after
// "--" Git takes it as a URL whatever it starts with).
template <class Req>
Result<Prepared<RemoteUrlArgs>> check_name_and_url(App& app, const Req& req) {
    // With the name "-x" and an empty URL, the answer is about the missing URL; the dash is
    // reported only once both texts are present. This first result is used for its error alone,
    // since the name that is kept comes from require_arg below.
    if (auto n = require_non_empty(req.name, "remote name"); !n) return std::move(n).error();
    auto url = require_non_empty(req.url, "remote url");
    if (!url) return std::move(url).error();
    auto name = require_arg(req.name, "Remote name");
    if (!name) return std::move(name).error();
    // Reached only when both texts have passed, so a bad name or URL is reported ahead of any
    // failure from in_repo.
    return in_repo(app, req.repo_id, RemoteUrlArgs{std::move(*name), std::move(*url)});
}

}  // namespace

// The name goes in as a CheckedName, the URL as a plain operand. The "--" must come before both,
// because nothing has checked how the URL starts.
GitArgs remote_add_args(const RemoteUrlArgs& args) {
    GitArgs a{"remote", "add", "--"};
    a.add(args.name).operand(args.url);
    return a;
}

GitArgs remote_set_url_args(const RemoteUrlArgs& args) {
    GitArgs a{"remote", "set-url", "--"};
    a.add(args.name).operand(args.url);
    return a;
}

// Taking a CheckedName rather than a string means the name has to be checked before this list can
// be built.
GitArgs remote_remove_args(const CheckedName& name) {
    GitArgs a{"remote", "remove", "--"};
    a.add(name);
    return a;
}

Result<RemoteListResponse> list_remotes(const RepoHandle& repo, const RemoteListRequest&) {
    return read_remotes(repo);
}

// The prepared value carries the RemoteUrlArgs that add_remote takes, so the edit itself does no
// checking.
Result<Prepared<RemoteUrlArgs>> check_remote_add(App& app, const RemoteAddRequest& req) {
    return check_name_and_url(app, req);
}

Result<RemoteListResponse> add_remote(const RepoHandle& repo, RemoteUrlArgs args) {
    return edit_and_list(repo, remote_add_args(args));
}

Result<Prepared<RemoteUrlArgs>> check_remote_set_url(App& app, const RemoteSetUrlRequest& req) {
    return check_name_and_url(app, req);
}

Result<RemoteListResponse> set_remote_url(const RepoHandle& repo, RemoteUrlArgs args) {
    return edit_and_list(repo, remote_set_url_args(args));
}

Result<Prepared<CheckedName>> check_remote_remove(App& app, const RemoteRemoveRequest& req) {
    auto name = require_arg(req.name, "remote name", "Remote name");
    if (!name) return std::move(name).error();
    return in_repo(app, req.repo_id, std::move(*name));
}

Result<RemoteListResponse> remove_remote(const RepoHandle& repo, CheckedName name) {
    return edit_and_list(repo, remote_remove_args(name));
}

std::vector<RemoteInfo> parse_remote_list(std::string_view out) {
    std::map<std::string, RemoteInfo, std::less<>> by_name;
    for_each_remote_line(out, [&](const RemoteLine& l) {
        // Skipped before the map is touched, so a remote seen only on such lines gets no record.
        if (l.url.empty() || l.kind.empty()) return;
        auto it = by_name.find(l.name);
        if (it == by_name.end()) {
            RemoteInfo r;
            r.name = std::string(l.name);
            // The key is copied from r.name before r is moved into the value, as a pair builds its
            // first member before its second.
            it = by_name.emplace(r.name, std::move(r)).first;
        }
        // A kind that is neither of these two sets no URL, yet the record made above stays in the
        // list.
        if (l.kind == "fetch") {
            it->second.fetch_url = std::string(l.url);
        } else if (l.kind == "push") {
            it->second.push_url = std::string(l.url);
        }
    });
    std::vector<RemoteInfo> list;
    list.reserve(by_name.size());
    // Walking the map gives the names in ascending order, so no sort is needed. The records are
    // moved out, which leaves the map's values spent.
    for (auto& [_, r] : by_name) list.push_back(std::move(r));
    return list;
}

}  // namespace lb
