// Line staging: a patch of selected lines of one file, applied to the index, reversed out of it,
// or reversed out of the work tree after a safety backup of that file. A link's one line is staged
// as Git stages a link.
#include <array>
#include <span>

#include "records/utf8.h"
#include "src/git/backup/backup.h"
#include "src/git/diff/diff_commands.h"
#include "src/git/diff/patch_text.h"
#include "src/git/diff/unified_diff.h"
#include "src/git/process/confined.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kBackupOp = "discard-lines";

// One "apply" run that reads the patch and changes nothing, its output byte for byte.
Result<std::string> read_patch(const RepoHandle& repo, GitArgs args, const std::string& patch) {
    GitCall call(std::move(args));
    call.input = patch;
    call.output = GitCall::Bytes;
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    return std::move(run->out);
}

// The patch may change the named file only: a discard is backed up for that file alone, and the
// view that built the patch showed no other. Git only reads the patch here, so this runs before
// the queue.
Result<void> check_patch_names(const RepoHandle& repo, const ApplyLinesArgs& args) {
    auto listed = read_patch(repo, {"apply", "--recount", "--numstat", "-z", "-"}, args.patch);
    if (!listed) return std::move(listed).error();
    for (const auto& name : apply_numstat_names(*listed)) {
        if (name != args.path.view()) {
            return invalid_argument_error("patch may only change " + args.path.str() + ", but it names " +
                                          name);
        }
    }
    // The numstat shows a rename or copy by its new name only; the file it comes from is another
    // file all the same.
    auto summary = read_patch(repo, {"apply", "--recount", "--summary", "-"}, args.patch);
    if (!summary) return std::move(summary).error();
    if (summary_renames_or_copies(*summary)) {
        return invalid_argument_error("patch may only change " + args.path.str() +
                                      ", but it renames or copies another file");
    }
    return {};
}

// A link is one line, the path it points at, with no line end; Git stages it whole with mode
// 120000. The line view offers that line like any file's (an untracked link as a new regular
// file), so the patch it makes would stage a regular file of that text. A link in the work tree
// is staged as Git stages it instead: its target, read now, and only when the patch adds exactly
// that line; any other patch would leave a regular file in its place, and is refused. Nothing of
// the patch reaches the index. None when the path is no link: the patch is Git's to apply.
std::optional<Result<OkResponse>> stage_link(const RepoHandle& repo, const ApplyLinesArgs& args) {
    auto tree = WorkTree::open(repo.path);
    if (!tree) return std::nullopt;
    const auto target = link_as_git(*tree, args.path.view());
    if (!target) return std::nullopt;
    std::vector<std::string_view> added;
    for (const auto& file : parse_unified_diff(args.patch))
        for (const auto& hunk : file.hunks)
            for (const auto& line : hunk.lines)
                if (line.type == DiffLineKind::Add) added.push_back(line.content);
    if (added.size() != 1 || added.front() != *target) {
        return Result<OkResponse>(
            invalid_argument_error(sanitize_utf8(args.path.view()) +
                                   " is a symbolic link: only its whole target path can be staged"));
    }
    GitCall hash{GitArgs{"hash-object", "-w", "--no-filters", "--stdin"}};
    hash.input = *target;
    auto blob = run_git_id(repo, std::move(hash));
    if (!blob) return Result<OkResponse>(std::move(blob).error());
    GitArgs entry{"update-index", "--add", "--cacheinfo"};
    entry.add(ProgramArg::made_here("120000," + blob->str() + "," + args.path.str()));
    if (auto r = run_git(repo, std::move(entry)); !r) return Result<OkResponse>(std::move(r).error());
    return Result<OkResponse>(OkResponse{repo.repo_id, true});
}

}  // namespace

Result<Prepared<ApplyLinesArgs>> check_apply_lines(App& app, const ApplyLinesRequest& req) {
    if (trim_unicode(req.patch).empty()) return invalid_argument_error("patch must not be empty");
    if (req.worktree && !req.confirm) {
        return invalid_argument_error(kConfirmRequired);
    }
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    Prepared<ApplyLinesArgs> p{std::move(*repo), {std::move(*path), req.patch, req.reverse, req.worktree}};
    if (auto names = check_patch_names(p.repo, p.args); !names) return std::move(names).error();
    return p;
}

Result<OkResponse> apply_lines(const RepoHandle& repo, ApplyLinesArgs args) {
    if (args.worktree) {
        const std::array<std::string, 1> paths{args.path.str()};
        auto b = take_safety_backup(repo.path, kBackupOp, std::span<const std::string>(paths));
        if (!b) return with_repo_id(std::move(b).error(), repo.repo_id);
    } else if (!args.reverse) {
        if (auto staged = stage_link(repo, args)) return std::move(*staged);
    }
    GitCall call(apply_lines_args(args.reverse, args.worktree));
    call.input = std::move(args.patch);
    call.output = GitCall::Bytes;
    if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
