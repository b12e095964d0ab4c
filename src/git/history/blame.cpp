// Blame: one porcelain run, read into the answer as Git writes it.
#include "records/json_writer.h"
#include "records/large_buffer.h"
#include "src/git/history/blame_porcelain.h"
#include "src/git/history/history_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

GitArgs blame_args(const RepoPath& path, const std::optional<CheckedName>& revision) {
    // Every line is given to the commit that made it: the configuration's lists of commits to pass
    // over (blame.ignoreRevsFile) are emptied by the empty file name that follows them. The lines
    // are the file's own, never what a text conversion program the repository names makes of them
    // (Git's blame runs one by default).
    GitArgs args{"blame", "--porcelain", "--no-textconv", "--ignore-revs-file="};
    if (revision) args.add(*revision);
    args.path(path);
    return args;
}

Result<Prepared<BlameArgs>> check_blame(App& app, const BlameRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    std::optional<CheckedName> revision;
    if (req.git_ref && !trim_unicode(*req.git_ref).empty()) {
        auto rev = require_arg(*req.git_ref, "Ref");
        if (!rev) return std::move(rev).error();
        revision = std::move(*rev);
    }
    return Prepared<BlameArgs>{std::move(*repo), {std::move(*path), std::move(revision)}};
}

Result<Json> run_blame(const RepoHandle& repo, BlameArgs args) {
    if (args.revision) {
        if (auto r = reach_revisions(repo, {&*args.revision}); !r) return std::move(r).error();
    }
    // The porcelain output of a long file is several times the size of its answer; each line is
    // written into the answer as soon as it is complete. The writer replaces invalid UTF-8 itself.
    JsonWriter w(std::size_t{64} << 10);
    open_blame_response(w, repo.repo_id);
    BlamePorcelainReader reader;
    BlameLineWriter lines;
    const auto emit = [&](const BlameLineView& line) {
        // Every byte of the line's texts as an escape at worst, and the keys and numbers.
        w.reserve_streamed(6 * (line.content.size() + line.author.size() + line.sha.size()) + 128,
                           kStreamedAnswerBound);
        lines.write(w, line);
    };
    GitCall call(blame_args(args.path, args.revision));
    call.on_stdout = [&](std::string_view piece) { reader.feed(piece, emit); };
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    reader.finish(emit);
    close_blame_response(w);
    return Json{w.take()};
}

}  // namespace lb
