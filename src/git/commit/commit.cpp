// git_commit: records the staged changes and answers the commit it made. It holds the repository's
// queue for the commit and the read-back, so no other exclusive command moves HEAD in between,
// and its Git runs have no time limit (hooks take as long as they take).
#include "src/git/commit/commit_args.h"
#include "src/git/commit/commit_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

Result<Prepared<CommitRun>> check_commit(App& app, const CommitRequest& req) {
    // The message as sent: Git's cleanup takes off the white space it takes off any message (at
    // the ends of its lines, its blank lines at either end) and keeps the rest, as raw Git does.
    const std::string_view message = req.message;
    if (is_blank(message)) return invalid_argument_error("commit message must not be empty");
    auto args = build_commit_args(req.amend, req.no_verify, req.co_authors);
    if (!args) return std::move(args).error();
    return in_repo<CommitRun>(app, req.repo_id, CommitRun{std::move(*args), commit_message_input(message)});
}

Result<CommitResponse> make_commit(const RepoHandle& repo, CommitRun run) {
    GitCall commit{std::move(run.args)};
    commit.input = std::move(run.input);
    if (auto made = run_git(repo, std::move(commit)); !made) return std::move(made).error();
    auto back = run_git(repo, commit_readback_args());
    if (!back) return std::move(back).error();
    auto commits = parse_log_records(back->out, {});
    if (commits.empty()) {
        return with_repo_id(git_error(ErrorCode::GitCommandFailed, "commit succeeded but log empty"),
                            repo.repo_id);
    }
    return CommitResponse{repo.repo_id, std::move(commits.front())};
}

}  // namespace lb
