// The commit command and the two history commands.
#include <array>

#include "records/answers_history.h"
#include "records/requests.h"
#include "src/git/commit/commit_args.h"
#include "src/git/commit/log_args.h"
#include "src/git/commit/log_decorations.h"
#include "src/git/commit/stash_merge.h"
#include "src/git/commit/stash_presence.h"
#include "src/git/process/current_branch.h"
#include "src/git/process/executor.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"
#include "src/git/process/parsers.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"
#include "src/lib/command_areas.h"

namespace lb {

namespace {

template <class T>
void answer(Invocation& inv, Result<T> r) {
    if (r) {
        inv.reply.ok(encode(*r));
    } else {
        fail(inv, std::move(r).error());
    }
}

// ---- git_commit ----

Result<CommitResponse> make_commit(App& app, const CommitRequest& req) {
    std::string_view message = trim_unicode(req.message);
    if (message.empty()) return invalid_argument_error("commit message must not be empty");
    auto args = build_commit_args(message, req.amend, req.no_verify, req.co_authors);
    if (!args) return std::move(args).error();
    auto h = resolve_repo(app, req.repo_id);
    if (!h) return std::move(h).error();
    return run_exclusive(*h->lock, [&]() -> Result<CommitResponse> {
        auto made = run_git_checked(*h, *args);
        if (!made) return std::move(made).error();
        auto back = run_git_checked(*h, commit_readback_args());
        if (!back) return std::move(back).error();
        auto commits = parse_log_records(back->out, {});
        if (commits.empty()) {
            return with_repo_id(git_error(ErrorCode::GitCommandFailed, "commit succeeded but log empty"),
                                h->repo_id);
        }
        return CommitResponse{h->repo_id, std::move(commits.front())};
    });
}

void git_commit(Invocation&& inv) {
    CommitRequest req;
    if (!decode_arg(inv, req)) return;
    answer(inv, make_commit(*inv.app, req));
}

// ---- history ----

// A failed main log run: an empty history when the repository has no commit yet, else the failure.
// The error carries no repo_id, as the interface has always received it from these commands.
Result<std::vector<CommitInfo>> empty_or_failure(GitExecError e) {
    GitCommandError err = classify_git_failure(std::move(e));
    if (err.git_stderr && is_empty_repo_error(*err.git_stderr)) return std::vector<CommitInfo>{};
    return err;
}

// The repository's remote names (`git remote`); empty when the listing fails.
std::vector<std::string> list_remote_names(const std::filesystem::path& repo) {
    auto out = run_git_output(repo, {"remote"});
    if (!out) return {};
    return collect_trimmed_lines(out->out);
}

// Adds the current branch's stash entries to the page. Only the first page gains stash commits:
// the main run never lists them, so adding them to every page would repeat them on each. A stash
// commit that a page already holds gets its entry's name on any page. Failures of these runs leave
// the page as it is.
std::vector<CommitInfo> with_stash_entries(std::vector<CommitInfo> page, const std::filesystem::path& repo,
                                           bool first_page) {
    // Without a stash reflog the listing could only come back empty.
    if (!may_have_stash_entries(repo)) return page;
    auto listed = run_git_output(repo, stash_list_args().argv());
    if (!listed) return page;
    auto entries = parse_stash_records(listed->out);
    if (entries.empty()) return page;
    if (!first_page && !page_holds_stash_commit(page, entries)) return page;

    std::string branch = branch_from_page(page);
    if (branch.empty()) branch = current_branch(repo);
    entries = stash_entries_for_branch(std::move(entries), branch);
    if (entries.empty()) return page;

    std::vector<CommitInfo> stash_commits;
    if (first_page) {
        auto missing = missing_stash_commits(page, entries);
        if (!missing.empty()) {
            if (auto out = run_git_output(repo, build_log_page_args(missing))) {
                stash_commits = parse_log_records(out->out, {});
            }
        }
    }
    return merge_stash_commits(std::move(page), std::move(stash_commits), entries);
}

Result<CommitListResponse> read_log(App& app, const LogRequest& req) {
    auto h = resolve_repo(app, req.repo_id);
    if (!h) return std::move(h).error();
    wait_for_repo_queue(*h->lock);
    for (const auto* refs : {&req.hidden_refs, &req.solo_refs}) {
        for (const auto& ref : *refs) {
            if (!is_log_ref_filter(ref)) return invalid_argument_error("invalid graph filter ref: " + ref);
        }
    }
    const std::uint32_t max_count = settle_log_count(req.max_count, kLogDefaultCount);
    const std::uint32_t skip = req.skip.value_or(0);
    std::vector<CommitInfo> page;
    {
        auto out =
            run_git_output(h->path, with_full_decorations(build_log_query_args(
                                        max_count, skip, req.all_refs, req.hidden_refs, req.solo_refs)));
        if (!out) {
            auto empty = empty_or_failure(std::move(out).error());
            if (!empty) return std::move(empty).error();
            return CommitListResponse{h->repo_id, {}};
        }
        page = parse_log_records(out->out, {});
    }
    settle_full_decorations(page, [&] { return list_remote_names(h->path); });
    page = with_stash_entries(std::move(page), h->path, skip == 0);
    return CommitListResponse{h->repo_id, std::move(page)};
}

void git_log(Invocation&& inv) {
    LogRequest req;
    if (!decode_arg(inv, req)) return;
    answer(inv, read_log(*inv.app, req));
}

Result<CommitListResponse> read_file_log(App& app, const LogFileRequest& req) {
    auto h = resolve_repo(app, req.repo_id);
    if (!h) return std::move(h).error();
    auto paths = validate_repo_paths_text(h->path, {req.path});
    if (!paths) return std::move(paths).error();
    wait_for_repo_queue(*h->lock);
    const std::uint32_t max_count = settle_log_count(req.max_count, kLogFileDefaultCount);
    auto out = run_git_output(h->path, build_log_file_args(max_count, paths->front()));
    if (!out) {
        auto empty = empty_or_failure(std::move(out).error());
        if (!empty) return std::move(empty).error();
        return CommitListResponse{h->repo_id, {}};
    }
    return CommitListResponse{h->repo_id, parse_log_records(out->out, {})};
}

void git_log_file(Invocation&& inv) {
    LogFileRequest req;
    if (!decode_arg(inv, req)) return;
    answer(inv, read_file_log(*inv.app, req));
}

constexpr CommandRow kCommands[] = {
    raw_command<git_commit>("git_commit", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_log>("git_log", CommandMode::Async, QueueRule::Read),
    raw_command<git_log_file>("git_log_file", CommandMode::Async, QueueRule::Read),
};

}  // namespace

std::span<const CommandRow> git_commit_commands() {
    return kCommands;
}

}  // namespace lb
