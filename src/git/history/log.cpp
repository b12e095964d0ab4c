// git_log and git_log_file: pages of history. Both only read; they start once the work queued
// before them on the repository is done and hold nothing, so their Git runs keep the default time
// limit.
#include "src/git/history/history_commands.h"
#include "src/git/history/log_args.h"
#include "src/git/history/log_decorations.h"
#include "src/git/history/log_page_stashes.h"
#include "src/git/history/stash_presence.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "src/git/process/remote_names.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"

namespace lb {

namespace {

// The main log run of either command. Its failures carry no repo_id, as the interface has always
// received them from these commands.
Result<GitOutput> run_main_log(const RepoHandle& repo, GitArgs args) {
    GitCall call{std::move(args)};
    call.repo_id_on_failure = false;
    return run_git(repo, std::move(call));
}

// A failed main run of a repository without commits: its history is empty.
bool is_empty_history(const GitCommandError& e) {
    return e.git_stderr && is_empty_repo_error(*e.git_stderr);
}

// Adds the current branch's stash entries to the page. Only the first page gains stash commits:
// the main run never lists them, so adding them to every page would repeat them on each. A stash
// commit that a page already holds gets its entry's name on any page. Failures of these runs leave
// the page as it is.
std::vector<CommitInfo> with_stash_entries(std::vector<CommitInfo> page, const RepoHandle& repo,
                                           bool first_page) {
    // Without a stash reflog the listing could only come back empty.
    if (!may_have_stash_entries(repo.path)) return page;
    auto listed = run_git(repo, stash_list_args());
    if (!listed) return page;
    auto entries = parse_stash_records(listed->out);
    if (entries.empty()) return page;
    if (!first_page && !page_holds_stash_commit(page, entries)) return page;

    std::string branch = branch_from_page(page);
    if (branch.empty()) branch = current_branch(repo.path);
    entries = stash_entries_for_branch(std::move(entries), branch);
    if (entries.empty()) return page;

    std::vector<CommitInfo> stash_commits;
    if (first_page) {
        std::vector<ObjectId> missing;
        for (const auto& sha : missing_stash_commits(page, entries)) {
            if (auto id = ObjectId::from_git(sha)) missing.push_back(std::move(*id));
        }
        if (!missing.empty()) {
            if (auto out = run_git(repo, build_log_page_args(missing))) {
                stash_commits = parse_log_records(out->out, {});
            }
        }
    }
    return place_stash_commits(std::move(page), std::move(stash_commits), entries);
}

}  // namespace

Result<Prepared<LogQuery>> check_log(App& app, const LogRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    for (const auto* refs : {&req.hidden_refs, &req.solo_refs}) {
        for (const auto& ref : *refs) {
            if (!is_log_ref_filter(ref)) return invalid_argument_error("invalid graph filter ref: " + ref);
        }
    }
    std::vector<CheckedName> solo;
    solo.reserve(req.solo_refs.size());
    for (const auto& ref : req.solo_refs) {
        // A graph filter reference starts with "refs/" and holds no white space: this never fails.
        auto name = require_arg(ref, "graph filter ref");
        if (!name) return std::move(name).error();
        solo.push_back(std::move(*name));
    }
    const std::uint32_t max_count = settle_log_count(req.max_count, kLogDefaultCount);
    const std::uint32_t skip = req.skip.value_or(0);
    return Prepared<LogQuery>{
        std::move(*repo),
        {build_log_query_args(max_count, skip, req.all_refs, req.hidden_refs, solo), skip == 0}};
}

Result<Prepared<GitArgs>> check_log_file(App& app, const LogFileRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    const std::uint32_t max_count = settle_log_count(req.max_count, kLogFileDefaultCount);
    return Prepared<GitArgs>{std::move(*repo), build_log_file_args(max_count, *path)};
}

Result<CommitListResponse> read_log(const RepoHandle& repo, LogQuery query) {
    auto out = run_main_log(repo, std::move(query.args));
    if (!out) {
        if (is_empty_history(out.error())) return CommitListResponse{repo.repo_id, {}};
        return std::move(out).error();
    }
    auto page = parse_log_records(out->out, {});
    std::string().swap(out->out);
    std::optional<GitCommandError> unlisted;
    settle_full_decorations(page, [&] {
        auto names = remote_names(repo);
        if (names) return std::move(*names);
        unlisted = std::move(names).error();
        return std::vector<std::string>{};
    });
    if (unlisted) return std::move(*unlisted);
    return CommitListResponse{repo.repo_id, with_stash_entries(std::move(page), repo, query.first_page)};
}

Result<CommitListResponse> read_file_log(const RepoHandle& repo, GitArgs args) {
    auto out = run_main_log(repo, std::move(args));
    if (!out) {
        if (is_empty_history(out.error())) return CommitListResponse{repo.repo_id, {}};
        return std::move(out).error();
    }
    return CommitListResponse{repo.repo_id, parse_log_records(out->out, {})};
}

}  // namespace lb
