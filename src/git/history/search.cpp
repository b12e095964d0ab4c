// Commit search: one log run over every reference, filtered by Git.
#include <algorithm>

#include "src/git/history/history_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

SearchType search_type_of(const std::optional<std::string>& type) {
    if (!type) return SearchType::Message;
    if (*type == "author") return SearchType::Author;
    if (*type == "file") return SearchType::File;
    if (*type == "sha") return SearchType::Sha;
    return SearchType::Message;
}

std::uint32_t search_count(std::optional<std::uint32_t> max_count) {
    if (!max_count) return kSearchMaxCountDefault;
    if (*max_count == 0) return 1;
    return std::min(*max_count, kSearchMaxCountLimit);
}

std::optional<std::string> search_date_bound(const std::optional<std::string>& bound) {
    if (!bound || trim_unicode(*bound).empty()) return std::nullopt;
    return bound;
}

GitArgs search_args(const SearchPlan& plan) {
    GitArgs args = build_log_args(plan.count, 0, /*all_refs=*/true);
    if (plan.after) args.option("--since=", *plan.after);
    if (plan.before) args.option("--until=", *plan.before);
    switch (plan.type) {
        case SearchType::Sha:
            // The caller matches hash prefixes among the newest commits itself.
            break;
        case SearchType::File:
            // With a single pathspec log.follow would follow one file's renames instead.
            args.add("--no-follow").end_of_options();
            if (plan.pathspec) args.add(*plan.pathspec);
            break;
        case SearchType::Author:
            // log.mailmap would match names the answer's records never show; a pattern is a basic
            // regular expression whatever grep.patternType says.
            args.option("--author=", plan.text).add("--no-mailmap").add("--basic-regexp");
            break;
        case SearchType::Message:
            args.option("--grep=", plan.text).add("-i").add("--basic-regexp");
            break;
    }
    return args;
}

Result<Prepared<SearchPlan>> check_search(App& app, const SearchRequest& req) {
    const std::string_view text = req.query;
    // Checked before the repository: a blank query is refused for any id.
    if (is_blank(text)) return invalid_argument_error("search query must not be empty");
    SearchPlan plan;
    plan.type = search_type_of(req.search_type);
    plan.count = search_count(req.max_count);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    plan.after = search_date_bound(req.after);
    plan.before = search_date_bound(req.before);
    plan.text = std::string(text);
    if (plan.type == SearchType::File) {
        // Past "--" nothing is an option; the guard keeps the texts the interface expects.
        auto spec = require_arg(plan.text, "Path");
        if (!spec) return std::move(spec).error();
        plan.pathspec = std::move(*spec);
    }
    return Prepared<SearchPlan>{std::move(*repo), std::move(plan)};
}

Result<CommitListResponse> run_commit_search(const RepoHandle& repo, SearchPlan plan) {
    GitCall call(search_args(plan));
    // A file search takes wildcards ("*.c", a folder): its query is a pattern, not a literal path.
    if (plan.type == SearchType::File) call.env.emplace_back("GIT_LITERAL_PATHSPECS", "0");
    // The pattern is the user's own and a backtracking one can run for ever: the search keeps the
    // limit of a read even though it holds the repository's queue.
    call.time_limit = TimeLimit::Fixed;
    call.fixed_limit = git_wait_limit(kDefaultGitTimeout);
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    return CommitListResponse{repo.repo_id, parse_log_records(run->out, {})};
}

}  // namespace lb
