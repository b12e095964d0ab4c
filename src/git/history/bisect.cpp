// Bisect: each step is one `git bisect` subcommand; the search's state lives in the repository.
#include "src/git/history/history_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// A revision that may be left out: absent or blank is none; otherwise it must not start with "-".
Result<std::optional<CheckedName>> optional_revision(const std::optional<std::string>& value,
                                                     std::string_view label) {
    if (!value || trim_unicode(*value).empty()) return std::optional<CheckedName>{};
    auto rev = require_arg(*value, label);
    if (!rev) return std::move(rev).error();
    return std::optional<CheckedName>{std::move(*rev)};
}

// A step that marks a commit ends with exit code 2 when only skipped commits are left: the search
// is over, and its report (the commits the first bad one could be) is on standard output.
enum class SearchStep : bool { Other, Marks };

Result<BisectResponse> run_bisect(const RepoHandle& repo, GitArgs args, SearchStep step = SearchStep::Other) {
    GitCall call(std::move(args));
    if (step == SearchStep::Marks) call.accept = {0, 2};
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    return BisectResponse{repo.repo_id, combine_git_output(run->out, run->err)};
}

}  // namespace

GitArgs bisect_start_args(const std::optional<CheckedName>& bad, const std::optional<CheckedName>& good) {
    GitArgs args{"bisect", "start"};
    if (bad) {
        args.add(*bad);
    } else if (good) {
        args.add("HEAD");
    }
    if (good) args.add(*good);
    return args.end_of_options();
}

GitArgs bisect_mark_args(BisectMark mark, const std::optional<CheckedName>& revision) {
    GitArgs args{"bisect"};
    args.add(mark == BisectMark::Good ? Lit("good") : Lit("bad"));
    if (revision) args.add(*revision);
    return args;
}

std::string combine_git_output(std::string_view out, std::string_view err) {
    out = trim_unicode(out);
    err = trim_unicode(err);
    if (err.empty()) return std::string(out);
    if (out.empty()) return std::string(err);
    std::string joined;
    joined.reserve(out.size() + 1 + err.size());
    joined.append(out).append("\n").append(err);
    return joined;
}

Result<Prepared<BisectStartArgs>> check_bisect_start(App& app, const BisectStartRequest& req) {
    // The guards come before the repository: a bad revision is refused for any id.
    auto bad = optional_revision(req.bad, "Bad ref");
    if (!bad) return std::move(bad).error();
    auto good = optional_revision(req.good, "Good ref");
    if (!good) return std::move(good).error();
    return in_repo<BisectStartArgs>(app, req.repo_id, BisectStartArgs{std::move(*bad), std::move(*good)});
}

Result<Prepared<std::optional<CheckedName>>> check_bisect_mark(App& app, const BisectRefRequest& req) {
    auto revision = optional_revision(req.git_ref, "Ref");
    if (!revision) return std::move(revision).error();
    return in_repo<std::optional<CheckedName>>(app, req.repo_id, std::move(*revision));
}

Result<BisectResponse> bisect_start(const RepoHandle& repo, BisectStartArgs args) {
    return run_bisect(repo, bisect_start_args(args.bad, args.good));
}

Result<BisectResponse> bisect_good(const RepoHandle& repo, std::optional<CheckedName> revision) {
    return run_bisect(repo, bisect_mark_args(BisectMark::Good, revision), SearchStep::Marks);
}

Result<BisectResponse> bisect_bad(const RepoHandle& repo, std::optional<CheckedName> revision) {
    return run_bisect(repo, bisect_mark_args(BisectMark::Bad, revision), SearchStep::Marks);
}

Result<BisectResponse> bisect_skip(const RepoHandle& repo, const BisectResetRequest&) {
    return run_bisect(repo, {"bisect", "skip"}, SearchStep::Marks);
}

Result<BisectResponse> bisect_reset(const RepoHandle& repo, const BisectResetRequest&) {
    return run_bisect(repo, {"bisect", "reset"});
}

}  // namespace lb
