// Commit inspection: the files a commit changed, and one file's diff in it.
#include "src/git/diff/commit_files.h"
#include "src/git/diff/diff_commands.h"
#include "src/git/diff/unified_diff.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"

namespace lb {

GitArgs commit_file_diff_args(const ArgValue& base, const CheckedName& sha, const RepoPath& path) {
    GitArgs a = fixed_diff_args();
    a.add("--unified=3").add(base).add(sha).path(path);
    return a;
}

GitArgs first_parent_probe_args(const CheckedName& sha) {
    GitArgs a{"rev-parse", "-q", "--verify"};
    // The checked revision with suffixes of Git's revision syntax; it still starts as it did.
    a.add(ProgramArg::made_here(sha.str() + "^^{commit}"));
    return a;
}

Result<Prepared<CheckedName>> check_commit_files(App& app, const ShowCommitFilesRequest& req) {
    auto sha = require_arg(req.sha, "sha");
    if (!sha) return std::move(sha).error();
    return in_repo<CheckedName>(app, req.repo_id, std::move(*sha));
}

Result<CommitFilesResponse> list_commit_files(const RepoHandle& repo, CheckedName sha) {
    // The answer names the commit as it was sent; Git is sent what the check found.
    std::string sent = sha.str();
    if (auto r = reach_revisions(repo, {&sha}); !r) return std::move(r).error();
    GitCall call(commit_files_args(sha));
    call.output = GitCall::Bytes;
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    return CommitFilesResponse{repo.repo_id, std::move(sent), parse_commit_files(run->out)};
}

Result<Prepared<CommitFileArgs>> check_commit_file(App& app, const DiffCommitFileRequest& req) {
    auto sha = require_arg(req.sha, "sha");
    if (!sha) return std::move(sha).error();
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    return Prepared<CommitFileArgs>{std::move(*repo), {std::move(*sha), std::move(*path)}};
}

Result<Json> diff_commit_file(const RepoHandle& repo, CommitFileArgs args) {
    std::string sent = args.sha.str();
    if (auto r = reach_revisions(repo, {&args.sha}); !r) return std::move(r).error();
    // Against the first parent, or against the empty tree when the revision has none.
    std::optional<ObjectId> empty_tree;
    if (!run_git(repo, first_parent_probe_args(args.sha))) {
        GitCall mktree{"mktree"};
        mktree.output = GitCall::Bytes;
        auto tree = run_git(repo, std::move(mktree));
        if (!tree) return std::move(tree).error();
        empty_tree = ObjectId::from_git(tree->out);
        if (!empty_tree) {
            return with_repo_id(git_error(ErrorCode::GitCommandFailed, "git mktree printed no object id"),
                                repo.repo_id);
        }
    }
    // The checked revision with Git's first-parent suffix.
    const ProgramArg parent = ProgramArg::made_here(args.sha.str() + "^");
    GitCall call(empty_tree ? commit_file_diff_args(*empty_tree, args.sha, args.path)
                            : commit_file_diff_args(parent, args.sha, args.path));
    call.accept = {0, 1};
    call.output = GitCall::Bytes;
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    // The records are views into the output: encoded while it is alive.
    auto files = parse_unified_diff(run->out);
    CommitFileDiffResponse resp{
        repo.repo_id, std::move(sent),
        files.empty() ? default_file_diff(args.path.str()) : std::move(files.front())};
    return Json{encode(resp)};
}

}  // namespace lb
