#pragma once
// The network commands: fetch, pull, push, tag push and remote branch deletion. Rows:
// push_rows.cpp.
//
// Every network run is prepared the same way (network_run.cpp): the remotes are read once with
// `git remote -v`; a remote the request names must be one of them; HTTPS remotes whose host the
// user's SSH configuration gives an identity file are sent over SSH for this one run (URL rewrites
// handed to Git as configuration of the run, never as arguments, so that a password in a URL never
// shows in the process list; the repository's configuration is never changed); and nothing can
// prompt: Git runs in a session of its own with no terminal and stdin from /dev/null, terminal
// prompts off, and OpenSSH in batch mode. A transfer that stalls ends (below).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/requests_push.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"
#include "src/git/process/run_error.h"
#include "src/git/process/runner.h"

namespace lb {

class App;

// ---- HTTPS remotes over SSH ----

enum class RewriteMode : bool { Fetch, Push };

// Whether the user's SSH configuration names an identity file for a host.
using IdentityLookup = std::function<bool(std::string_view host)>;

// Whether `text`, trimmed, begins with "https://" in any ASCII letter case.
bool is_https_url(std::string_view text);

// The rewrite of one HTTPS URL whose host has an identity: the key
// "url.git@<ssh host>:.insteadOf" (".pushInsteadOf" when pushing) and the URL's base
// "https://<authority>/". The host counts as set up when it, or failing that its SSH alias, has an
// identity. None for another scheme, an empty host, a URL without a path, a host
// with a port (the HTTPS port says nothing of where SSH listens, and "git@host:port:" would name
// another path), or a host without an identity.
std::optional<std::pair<std::string, std::string>> ssh_rewrite_for_url(std::string_view url, RewriteMode mode,
                                                                       const IdentityLookup& has_identity);

// The rewrites for the lines of `git remote -v`, each once, in the order met: the fetch lines (or
// the push lines when pushing), and when those give none, every line. With `remote`, only its
// lines.
GitEnv ssh_rewrites_from_listing(std::string_view remote_v, std::optional<std::string_view> remote,
                                 RewriteMode mode, const IdentityLookup& has_identity);

// The ssh command of a network run: the one Git would use (`ssh_command_env` from GIT_SSH_COMMAND,
// else `ssh_command_config` from core.sshCommand, else plain "ssh" unless GIT_SSH names another
// program) with "-o BatchMode=yes" after its program, so that ssh fails rather than asks for a
// password, a passphrase or a host key, and `options` after that. None when the program is not
// OpenSSH's "ssh" (other programs take other options) or GIT_SSH is in charge.
std::optional<std::string> batch_ssh_command(std::optional<std::string_view> ssh_command_env,
                                             std::optional<std::string_view> ssh_command_config,
                                             bool git_ssh_set, std::string_view options = {});

// ---- Stalled transfers ----
//
// A remote that takes the connection and then never answers would hold the repository's queue
// for ever (pull and push run without a time limit: a large transfer may rightly take long). A
// transfer ends instead when it makes no progress for the stall time: over HTTP through Git's
// low-speed limit (less than a byte a second for that long), over SSH through ssh's own limits
// (the connection and handshake within that time, and keep-alives that go unanswered for it).
// Git then fails by itself and its processes end with it.

// A minute, or what LARCHBOW_GIT_WAIT_LIMIT_MS says (git_wait_limit, for tests), in whole seconds,
// at least one.
std::chrono::seconds network_stall_time();
// The environment of a run that ends a stalled HTTP transfer: GIT_HTTP_LOW_SPEED_LIMIT 1 and
// GIT_HTTP_LOW_SPEED_TIME `stall`.
GitEnv http_stall_env(std::chrono::seconds stall);
// The ssh options that end a stalled connection: "-o ConnectTimeout=<stall> -o
// ServerAliveInterval=<a quarter of it, at least 1> -o ServerAliveCountMax=4".
std::string ssh_stall_options(std::chrono::seconds stall);
// Whether a failed transfer's standard error says one of those limits ended it.
bool is_stall_failure(std::string_view stderr_text);

// What a network run needs besides its arguments.
struct NetworkRun {
    GitEnv rewrites;                   // configuration of the run
    GitEnv env;                        // GIT_TERMINAL_PROMPT=0, and the batch ssh command
    std::vector<std::string> remotes;  // the configured remote names
};

// Reads the remotes and prepares the run. A named `remote` that is not configured fails with
// git_command_failed "unknown remote: {remote}" (with the repository's id, no Git text): a URL or
// path in its place would send or take work where the user never configured it.
Result<NetworkRun> prepare_network_run(const RepoHandle& repo, const std::optional<CheckedName>& remote,
                                       RewriteMode mode, TimeLimit limit = TimeLimit::Default);

// A network run outside any repository (a clone into a folder): no remotes or rewrites, and the
// environment of the others, with the ssh command of the configuration a clone reads (the system's
// and the user's; a repository that holds the folder is not read).
NetworkRun prepare_clone_run(const RepoHandle& folder);

// The call of a network run: `args` with the run's rewrites, environment and time limit.
GitCall network_call(GitArgs args, const NetworkRun& run, TimeLimit limit = TimeLimit::Default);

// Runs a network call. A run that a stall limit ended answers code timeout, "git timed out after
// {N}s without progress", with Git's standard error and the repository's id.
Result<GitOutput> run_network(const RepoHandle& repo, GitCall call);

// ---- Fetch and pull ----

struct FetchArgs {
    std::optional<CheckedName> remote;  // none: every remote
    bool prune = false;
};
Result<Prepared<FetchArgs>> check_fetch(App& app, const FetchRequest& req);
Result<OkResponse> fetch(const RepoHandle& repo, FetchArgs args);
// The fetch's run: fetch_args with the run's rewrites and environment, limited to 300 s even while
// the fetch holds the repository's queue.
GitCall fetch_call(const FetchArgs& args, const NetworkRun& run);
// "fetch" ["--prune"] <remote> | "--all".
GitArgs fetch_args(const FetchArgs& args);

struct PullArgs {
    std::optional<CheckedName> remote;
    std::optional<CheckedName> branch;  // only with a remote
    PullMode mode = PullMode::config;
};
Result<Prepared<PullArgs>> check_pull(App& app, const PullRequest& req);
Result<OkResponse> pull(const RepoHandle& repo, PullArgs args);
// "pull" ["--no-rebase" | "--rebase" | "--ff-only"] [<remote> [<branch>]].
GitArgs pull_args(const PullArgs& args);
// The fetch that the pull's own begins with: "fetch" "--update-head-ok" [<remote> [<branch>]].
GitArgs pull_fetch_args(const PullArgs& args);
// The commits a pull integrates: the ids of FETCH_HEAD's lines that are not marked
// "not-for-merge", in order.
std::vector<ObjectId> fetched_for_merge(std::string_view fetch_head);

// ---- Push ----

struct PushArgs {
    std::optional<CheckedName> remote;
    std::optional<CheckedName> branch;  // only with a remote
    bool force = false;
    bool set_upstream = false;
};
Result<Prepared<PushArgs>> check_push(App& app, const PushRequest& req);
Result<OkResponse> push(const RepoHandle& repo, PushArgs args);

// The lease of a forced push, worked out from the branch's upstream settings and remote-tracking
// reference.
struct Lease {
    enum Kind : std::uint8_t {
        AnyBranch,  // no branch known: "--force-with-lease" "--force-if-includes"
        Absent,     // no remote-tracking reference: "--force-with-lease=refs/heads/<x>:"
        Tracked,    // "--force-with-lease=refs/heads/<x>" "--force-if-includes"
    };
    Kind kind = AnyBranch;
    std::string remote_branch;  // <x>
};
void add_lease(GitArgs& args, const Lease& lease);
// The lease for pushing `branch` (none: the current branch) to `remote` (none: the branch's
// configured remote, else "origin" when configured, else the first of `remotes`). For a refspec the lease is
// on its destination. Failing look-ups only choose fallbacks.
Lease push_lease(const RepoHandle& repo, std::optional<std::string_view> remote,
                 std::optional<std::string_view> branch, const std::vector<std::string>& remotes);

// "push" [lease] ["-u"] [<remote> [<branch>]].
GitArgs push_args(const std::optional<Lease>& lease, bool set_upstream,
                  const std::optional<CheckedName>& remote, const std::optional<CheckedName>& branch);
// The repeat that sets the upstream: "push" "-u" [lease] <remote> <branch> | "HEAD".
GitArgs push_upstream_args(const std::optional<Lease>& lease, const CheckedName& remote,
                           const std::optional<CheckedName>& branch);

// The remote branch a refspec "<src>:<dst>" (or a plain name) updates, "refs/heads/" dropped.
std::string_view pushed_branch_name(std::string_view branch);
// The local branch named `wanted`: exact first, then ignoring ASCII letter case; none otherwise.
std::optional<std::string> match_local_branch(const std::vector<std::string>& local, std::string_view wanted);
// Whether a failed push's error says the current branch has no upstream.
bool is_no_upstream_error(std::string_view stderr_text);

// ---- Tag push and remote branch deletion ----

struct TagPushArgs {
    CheckedName remote;
    CheckedName tag;
    bool remove = false;
};
Result<Prepared<TagPushArgs>> check_tag_push(App& app, const TagPushRequest& req);
Result<OkResponse> tag_push(const RepoHandle& repo, TagPushArgs args);
// "push" <remote> ["--delete"] "refs/tags/<tag>".
GitArgs tag_push_args(const TagPushArgs& args);

struct RemoteBranchArgs {
    CheckedName remote;
    CheckedName branch;
};
Result<Prepared<RemoteBranchArgs>> check_remote_branch_delete(App& app, const RemoteBranchDeleteRequest& req);
Result<OkResponse> remote_branch_delete(const RepoHandle& repo, RemoteBranchArgs args);
// "push" "--force-with-lease=refs/heads/<branch>:<tip>" <remote> "--delete" "refs/heads/<branch>".
GitArgs remote_branch_delete_args(const RemoteBranchArgs& args, const ObjectId& tip);

// Whether a tag or branch name holds ":", ASCII white space or a control character, which no
// reference's name holds; white space beyond ASCII may belong to one.
bool breaks_name_rule(std::string_view name);

}  // namespace lb
