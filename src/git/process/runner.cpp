/*
 * Turns a GitCall into one spawn_git run and shapes what comes back as text, bytes, a line, fields
 * or an object id. The public run_git variants all go through run_git: options_of moves the call's
 * parts into GitRunOptions, spawn_git runs Git to its end, and a failure is classified and, where
 * the call wants it, given the repository's id. A thread-local pointer, set by
 * ApprovedFoldersScope, brings approved folders to runs whose handle carries none.
 */
#include "src/git/process/runner.h"

#include <cassert>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "records/utf8.h"
#include "src/git/process/failure.h"
#include "src/git/process/git_locate.h"
#include "src/git/process/program_run.h"
#include "src/git/process/queue.h"
#include "src/git/process/spawn.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// Not owning: the scope that set it keeps the folders alive. Runs started on another thread don't
// see it.
thread_local const ApprovedGitFolders* t_approved = nullptr;

// The folders approved for a run in the handle's folder, if any.
const ApprovedGitFolders* approved_for(const RepoHandle& repo) {
    // The handle's own approval goes before the thread's. Paths are compared as written, so "/r"
    // and "/r/" do not match and the run gets neither variable.
    if (repo.approved && repo.approved->folder == repo.path) return repo.approved.get();
    if (t_approved && t_approved->folder == repo.path) return t_approved;
    return nullptr;
}

// One of the two is enough: the call's GIT_DIR beside an approved GIT_WORK_TREE would join two
// different repositories.
bool names_a_git_folder(const GitEnv& env) {
    for (const auto& [name, value] : env)
        if (name == "GIT_DIR" || name == "GIT_WORK_TREE") return true;
    return false;
}

// Empties most of `call` but leaves `args` in place, since run_git still passes them to spawn_git
// afterwards.
GitRunOptions options_of(GitCall& call, const RepoHandle& repo) {
    GitRunOptions o = default_git_options();
    o.extension = std::move(call.extension);
    o.timeout = run_time_limit(call, RepoLockScope::active());
    o.max_output = call.max_output;
    if (!names_a_git_folder(call.env)) o.env = approved_git_env(repo);
    // Later entries replace earlier ones of the same name when the child's environment is built,
    // so the call's own variables win.
    o.env.insert(o.env.end(), std::make_move_iterator(call.env.begin()), std::make_move_iterator(call.env.end()));
    // A plain path in a run that its subcommand leaves without literal pathspecs (args.h): the
    // variable comes last, so that nothing reads that path as a pattern.
    if (call.args.literal_pathspecs() && !literal_pathspecs_for(call.args.subcommand()))
        o.env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
    o.config = std::move(call.config);
    o.accept_exit_codes = std::move(call.accept);
    o.cancel = call.cancel;
    o.on_stdout = std::move(call.on_stdout);
    if (auto pathspec = call.args.pathspec_input()) {
        assert(!call.input && !call.input_view && "a pathspec on standard input leaves no room for other input");
        o.stdin_data = std::move(pathspec);
    } else {
        o.stdin_data = std::move(call.input);
        if (!o.stdin_data) o.stdin_view = call.input_view;
    }
    return o;
}

// The id a run prints; nothing when it ends with `missing`.
Result<std::optional<ObjectId>> printed_id(const RepoHandle& repo, GitCall call, std::optional<int> missing) {
    // Both are read before the call is moved into run_git.
    const bool stamp = call.repo_id_on_failure && !repo.repo_id.empty();
    const std::string sub(call.args.subcommand());
    // Without this the look-up's quiet answer would come back as a failed run. With `missing` 1,
    // accept becomes {0, 1} and exit 1 returns nothing.
    if (missing) call.accept.push_back(*missing);
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    if (missing && r->exit_code == *missing) return std::optional<ObjectId>();
    if (auto id = ObjectId::from_git(r->out)) return std::optional<ObjectId>(std::move(*id));
    // This error arises after a successful run, so run_git has not stamped it and the id is added
    // here.
    auto e = git_error(ErrorCode::GitCommandFailed, "git " + sub + " printed no object id");
    return stamp ? with_repo_id(std::move(e), repo.repo_id) : e;
}

}  // namespace

GitEnv approved_git_env(const RepoHandle& repo) {
    const ApprovedGitFolders* approved = approved_for(repo);
    if (!approved) return {};
    return {{"GIT_DIR", approved->git_dir.native()}, {"GIT_WORK_TREE", approved->work_tree.native()}};
}

// `approved_` is declared first and so is set before its pointer is published. An empty approval
// hides an outer scope's for as long as this one lives.
ApprovedFoldersScope::ApprovedFoldersScope(std::shared_ptr<const ApprovedGitFolders> approved)
    : approved_(std::move(approved)), previous_(std::exchange(t_approved, approved_.get())) {}

// Puts the outer pointer back before `approved_` is released. Scopes on one thread must therefore
// end in reverse order.
ApprovedFoldersScope::~ApprovedFoldersScope() {
    t_approved = previous_;
}

std::optional<std::chrono::milliseconds> run_time_limit(const GitCall& call, bool queue_held) {
    switch (call.time_limit) {
        case TimeLimit::Default:
            if (queue_held) return std::nullopt;
            return kDefaultGitTimeout;
        case TimeLimit::Network:
            return kNetworkGitTimeout;
        case TimeLimit::Fixed:
            return call.fixed_limit;
        case TimeLimit::None:
            return std::nullopt;
    }
    return kDefaultGitTimeout;
}

std::chrono::milliseconds git_wait_limit(std::chrono::milliseconds normal) {
    const char* v = std::getenv("LARCHBOW_GIT_WAIT_LIMIT_MS");
    if (!v || !*v) return normal;
    long long ms = 0;
    const char* end = v + std::strlen(v);
    const auto [at, ec] = std::from_chars(v, end, ms);
    // The whole value must be a positive number: "500" gives 500 ms, while "500ms", "0", "-5" or
    // an overflowing number leaves `normal`.
    if (ec != std::errc() || at != end || ms <= 0) return normal;
    return std::chrono::milliseconds(ms);
}

std::optional<std::filesystem::path> find_git_extension(std::string_view name) {
    const auto& git = git_executable();
    const char* path = std::getenv("PATH");
    std::string search = path ? path : "";
    for (const auto& [k, v] : app_git_env(git.path, git.source, path)) {
        if (k == "PATH") search = v;
        if (k == "GIT_EXEC_PATH") {
            // Returns at once, so Git's own folder wins over the search path wherever PATH stands
            // in the list.
            if (auto own = find_program_in(v, name)) return own;
        }
    }
    return find_program_in(search, name);
}

Result<GitOutput> run_git(const RepoHandle& repo, GitCall call) {
    const bool bytes = call.output == GitCall::Bytes;
    const bool stamp = call.repo_id_on_failure && !repo.repo_id.empty();
    // The run refers to these options, and they may view input the caller holds, so both must last
    // until spawn_git returns.
    const GitRunOptions opts = options_of(call, repo);
    auto raw = spawn_git(repo.path, call.args.argv(), opts);
    if (!raw) {
        GitCommandError e = classify_git_failure(std::move(raw).error());
        return stamp ? with_repo_id(std::move(e), repo.repo_id) : e;
    }
    GitOutput o;
    o.out = std::move(raw->out);
    // Only collected output is repaired; pieces handed to `on_stdout` arrive as raw bytes even in
    // a Text call.
    if (!bytes && !is_valid_utf8(o.out)) o.out = sanitize_utf8(o.out);
    o.err = std::move(raw->err);
    o.exit_code = raw->exit_code;
    return o;
}

Result<std::string> run_git_trimmed(const RepoHandle& repo, GitCall call) {
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return std::string(trim_unicode(r->out));
}

Result<std::string> run_git_line(const RepoHandle& repo, GitCall call) {
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    // Cuts in place at the end only. The call's output setting still applies: bytes that are not
    // UTF-8 survive only if the caller asked for Bytes.
    r->out.resize(without_line_end(r->out).size());
    return std::move(r->out);
}

Result<std::string> run_git_bytes(const RepoHandle& repo, GitCall call) {
    call.output = GitCall::Bytes;
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return std::move(r->out);
}

Result<GitOutput> run_git_fields(const RepoHandle& repo, GitCall call,
                                 const std::function<void(std::string_view)>& field) {
    NulFieldStream fields;
    // Copied because the call is moved away before the token is asked again.
    const std::stop_token cancel = call.cancel;
    call.output = GitCall::Bytes;
    // Replaces any `on_stdout` of the caller's. The captured references hold because run_git
    // returns only after the last piece.
    call.on_stdout = [&](std::string_view piece) { fields.feed(piece, field); };
    auto run = run_git(repo, std::move(call));
    // Pieces "a\0b" and "c\0d" give "a" and "bc" as they arrive; "d" comes only here. Fields
    // already handed on are not taken back when the run fails later.
    if (run && !cancel.stop_requested()) fields.finish(field);
    return run;
}

Result<std::optional<ObjectId>> run_git_lookup_id(const RepoHandle& repo, GitCall call, int missing) {
    return printed_id(repo, std::move(call), missing);
}

Result<ObjectId> run_git_id(const RepoHandle& repo, GitCall call) {
    auto id = printed_id(repo, std::move(call), std::nullopt);
    if (!id) return std::move(id).error();
    // With no `missing` code, a successful printed_id holds an id, so the inner optional needs no
    // check.
    return std::move(**id);
}

}  // namespace lb
