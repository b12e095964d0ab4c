#pragma once
// The remote commands of the branches area: listing, adding, re-pointing and removing remotes.
// Every answer is the remote list as Git reports it after the call. Rows: the branches area's
// table (src/git/branches/branch_commands.cpp).
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_branches.h"
#include "records/requests_remotes.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

struct RemoteUrlArgs {
    CheckedName name;
    std::string url;  // trimmed, not empty; after "--", where Git takes it as a URL only
};

Result<RemoteListResponse> list_remotes(const RepoHandle& repo, const RemoteListRequest& req);

Result<Prepared<RemoteUrlArgs>> check_remote_add(App& app, const RemoteAddRequest& req);
Result<RemoteListResponse> add_remote(const RepoHandle& repo, RemoteUrlArgs args);

Result<Prepared<RemoteUrlArgs>> check_remote_set_url(App& app, const RemoteSetUrlRequest& req);
Result<RemoteListResponse> set_remote_url(const RepoHandle& repo, RemoteUrlArgs args);

Result<Prepared<CheckedName>> check_remote_remove(App& app, const RemoteRemoveRequest& req);
Result<RemoteListResponse> remove_remote(const RepoHandle& repo, CheckedName name);

// ---- Argument lists ----

// "remote" "add" "--" <name> <url>.
GitArgs remote_add_args(const RemoteUrlArgs& args);
// "remote" "set-url" "--" <name> <url>.
GitArgs remote_set_url_args(const RemoteUrlArgs& args);
// "remote" "remove" "--" <name>.
GitArgs remote_remove_args(const CheckedName& name);

// ---- Reading ----

// The remote list of a `git remote -v` listing (read by remote_listing.h): one record per remote
// name, ascending byte-wise by name, the last URL of each kind kept. Lines without a URL or a kind
// are skipped. Never fails.
std::vector<RemoteInfo> parse_remote_list(std::string_view out);

}  // namespace lb
