// The working tree's diffs: every changed file (written into the answer as Git writes the diff),
// or one file.
#include <memory>

#include "src/git/diff/diff_commands.h"
#include "src/git/diff/unified_diff.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"

namespace lb {

GitArgs fixed_diff_args() {
    return {"diff",
            "--no-color",
            "--no-ext-diff",
            "--no-textconv",
            "--src-prefix=a/",
            "--dst-prefix=b/",
            "--submodule=short"};
}

GitArgs worktree_diff_args(bool staged) {
    GitArgs a = fixed_diff_args();
    a.add("--find-renames").add("--unified=3");
    a.add_if(staged, "--cached");
    return a;
}

Result<Json> read_worktree_diff(const RepoHandle& repo, const DiffRequest& req) {
    // The answer is written as Git writes the diff: a diff of tens of megabytes is never held
    // whole, and the answer is ready when Git ends.
    Json answer;
    diff_json::append_response_open(answer.text, repo.repo_id);
    DiffStreamWriter writer(answer.text);
    GitCall call(worktree_diff_args(req.staged.value_or(false)));
    call.accept = {0, 1};
    call.on_stdout = [&writer](std::string_view piece) { writer.feed(piece); };
    // The interface has always received the working-tree diffs' failures without the id.
    call.repo_id_on_failure = false;
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    writer.finish();
    diff_json::append_response_close(answer.text);
    return answer;
}

Result<Prepared<DiffFileArgs>> check_diff_file(App& app, const DiffFileRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    return Prepared<DiffFileArgs>{std::move(*repo), {std::move(*path), req.staged}};
}

Result<Json> read_file_diff(const RepoHandle& repo, DiffFileArgs args) {
    GitCall call(worktree_diff_args(args.staged));
    call.args.path(args.path);
    call.accept = {0, 1};
    call.output = GitCall::Bytes;
    call.repo_id_on_failure = false;
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    // The records are views into the output (or into the listed file's text), so the answer is
    // encoded here, while both are alive.
    auto files = parse_unified_diff(run->out);
    std::optional<FileDiff> taken;
    for (auto& f : files) {
        if (f.path == args.path.view()) {
            taken = std::move(f);
            break;
        }
    }
    // A path without a section is untracked (or unchanged): list its text as one added hunk. A
    // tracked file whose section has no hunks (a mode change) keeps its section.
    std::unique_ptr<const NewFileDiff> listing;
    if (!taken && !args.staged) listing = new_file_diff(repo.path, args.path.view());
    DiffResponse resp{repo.repo_id, {}};
    if (listing) {
        resp.files.push_back(listing->diff);
    } else {
        resp.files.push_back(taken ? std::move(*taken) : default_file_diff(args.path.str()));
    }
    return Json{encode(resp)};
}

}  // namespace lb
