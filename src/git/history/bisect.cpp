// Bisect: each step is one `git bisect` subcommand; the search's state lives in the repository.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/history/history_commands.h"
#include "src/git/process/guard.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"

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

// ---- Nested repositories in the way ----
//
// Each step that narrows the search checks out the next commit to test, and reset checks out where
// the search started; Git's checkout deletes an ignored folder where that commit has a file, a
// repository of its own in it included. Which commit comes next is Git's to choose, so the step is
// refused when any commit still in the search could delete one: the bad commit's whole tree and the
// changes of every commit between it and the good ones give every path those commits have.

// A configuration larger than this is not read for the hash.
constexpr std::size_t kMaxConfig = std::size_t{1} << 20;
// An object id of Git's first hash and its line end.
constexpr std::size_t kIdLine = 41;

// Whether the search runs without checkouts (started with --no-checkout): it then moves the
// reference BISECT_HEAD only. Git checks out whenever it can't resolve that reference (an empty or
// damaged file, a folder, a link), so only the form Git writes counts: a file of its own holding
// one object id of the repository's hash and a line end. A search whose Git folder or hash can't be
// told for certain is taken for one that checks out.
bool bisect_moves_no_files(const RepoHandle& repo) {
    auto folders = work_tree_git_folders(repo.path);
    if (!folders) return false;
    // A repository of another hash than Git's first one says so in its configuration.
    const auto config =
        read_regular_file_at(AT_FDCWD, (folders->common_dir / "config").native(), true, kMaxConfig);
    if (!config || ascii_lowercase(*config).find("objectformat") != std::string::npos) return false;
    const auto text =
        read_regular_file_at(AT_FDCWD, (folders->git_dir / "BISECT_HEAD").native(), false, kIdLine);
    if (!text || text->size() != kIdLine || text->back() != '\n') return false;
    const std::string_view id = std::string_view(*text).substr(0, kIdLine - 1);
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Where the search started, as the reset checks it out: a branch ("refs/heads/<name>") or a commit.
// None when no search is in progress.
std::optional<ProgramArg> bisect_start_point(const RepoHandle& repo) {
    auto dir = git_dir_path(repo);
    if (!dir) return std::nullopt;
    const auto text = read_utf8_file(*dir / "BISECT_START");
    if (!text) return std::nullopt;
    // Git takes ASCII white space off the end (its line end); a branch's name may end in white space
    // of another kind, which names another branch than the name without it.
    const std::string_view start = trim_ascii_space(*text);
    if (start.empty() || start.front() == '-' || start.find_first_of("\n\r") != std::string_view::npos)
        return std::nullopt;
    const auto id = ObjectId::from_git(start);
    if (id && (start.size() == 40 || start.size() == 64)) return ProgramArg::made_here(std::string(start));
    return ProgramArg::made_here("refs/heads/" + std::string(start));
}

// Whether a repository of the user's own is there at all: when there is none, no step can delete
// one, and no commit's changes are listed.
Result<bool> own_repos_present(const RepoHandle& repo) {
    auto found = own_repositories(repo.path);
    if (!found) return with_repo_id(std::move(found).error(), repo.repo_id);
    return found->any();
}

Result<void> refuse_nested_repo(const RepoHandle& repo, std::span<const TreeWrites> writes,
                                std::span<const std::reference_wrapper<const ArgValue>> named) {
    if (auto r = refuse_nested_repo_in_the_way(repo.path, writes, {}, named); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

// What may stand in the way of the search's checkouts: a repository of the user's own, and the
// submodules Git moves under "submodule.recurse".
struct InTheWay {
    bool own_repos = false;
    bool submodules = false;
};

Result<InTheWay> in_the_way(const RepoHandle& repo) {
    auto own = own_repos_present(repo);
    if (!own) return std::move(own).error();
    auto follow = submodules_follow_checkouts(repo.path);
    if (!follow) return with_repo_id(std::move(follow).error(), repo.repo_id);
    return InTheWay{*own, *follow};
}

// Checkouts of the trees `writes` lists: of the working tree, and of the submodules they move.
Result<void> refuse_nested_repo_in_checkouts(const RepoHandle& repo, const InTheWay& look,
                                             std::span<const TreeWrites> writes,
                                             std::span<const std::reference_wrapper<const ArgValue>> named) {
    if (look.own_repos) {
        if (auto r = refuse_nested_repo(repo, writes, named); !r) return r;
    }
    if (!look.submodules) return {};
    const auto listed = [&]() -> BackupResult<std::vector<TreeWrites>> {
        return std::vector<TreeWrites>(writes.begin(), writes.end());
    };
    if (auto r = refuse_nested_repo_in_switched_submodules(repo.path, listed); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

// The commits between `bad` and the `good` ones, any of which the step may check out.
Result<void> refuse_nested_repo_in_search(const RepoHandle& repo, const InTheWay& look, const ArgValue& bad,
                                          std::vector<std::reference_wrapper<const ArgValue>> good,
                                          std::vector<std::reference_wrapper<const ArgValue>> named) {
    const TreeWrites writes[] = {whole_tree_writes(bad),
                                 range_writes(bad, good, WrittenSide::Either, RangeMerges::Separate)};
    return refuse_nested_repo_in_checkouts(repo, look, writes, named);
}

// The search's marks so far: "refs/bisect/bad" and every "refs/bisect/good-*".
struct BisectMarks {
    std::optional<ObjectId> bad;
    std::vector<ObjectId> good;
};

Result<BisectMarks> bisect_marks(const RepoHandle& repo) {
    GitArgs a{"for-each-ref"};
    a.option("--format=", "%(objectname) %(refname)").add("refs/bisect/");
    auto r = run_git(repo, std::move(a));
    if (!r) return std::move(r).error();
    BisectMarks marks;
    for_each_line(r->out, [&](std::string_view line) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos) return;
        auto id = ObjectId::from_git(line.substr(0, space));
        const auto name = line.substr(space + 1);
        if (!id) return;
        if (name == "refs/bisect/bad") {
            marks.bad = std::move(*id);
        } else if (name.substr(0, 17) == "refs/bisect/good-") {
            marks.good.push_back(std::move(*id));
        }
    });
    return marks;
}

// A step that marks (`mark`, with `revision` or HEAD) or skips (no mark): the search after it.
Result<void> refuse_nested_repo_in_step(const RepoHandle& repo, std::optional<BisectMark> mark,
                                        const std::optional<CheckedName>& revision) {
    if (bisect_moves_no_files(repo)) return {};
    auto look = in_the_way(repo);
    if (!look) return std::move(look).error();
    if (!look->own_repos && !look->submodules) return {};
    auto marks = bisect_marks(repo);
    if (!marks) return std::move(marks).error();
    const auto head = ProgramArg::made_here("HEAD");
    const ArgValue& marked = revision ? static_cast<const ArgValue&>(*revision) : head;
    std::vector<std::reference_wrapper<const ArgValue>> good(marks->good.begin(), marks->good.end());
    const ArgValue* bad = marks->bad ? &*marks->bad : nullptr;
    if (mark == BisectMark::Bad) bad = &marked;
    if (mark == BisectMark::Good) good.emplace_back(marked);
    // Until both ends are known nothing is checked out.
    if (!bad || good.empty()) return {};
    std::vector<std::reference_wrapper<const ArgValue>> named{*bad};
    if (mark) named.emplace_back(marked);
    return refuse_nested_repo_in_search(repo, *look, *bad, std::move(good), std::move(named));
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
    if (auto r = reach_revisions(repo, {args.bad ? &*args.bad : nullptr, args.good ? &*args.good : nullptr});
        !r)
        return std::move(r).error();
    auto look = in_the_way(repo);
    if (!look) return std::move(look).error();
    const bool any = look->own_repos || look->submodules;
    // A search in progress starts again from where it started: that is checked out first.
    if (auto start = any ? bisect_start_point(repo) : std::nullopt) {
        const TreeWrites back[] = {whole_tree_writes(*start)};
        const std::reference_wrapper<const ArgValue> named[] = {*start};
        if (auto r = refuse_nested_repo_in_checkouts(repo, *look, back, named); !r)
            return std::move(r).error();
    }
    if (args.good && any) {
        const auto head = ProgramArg::made_here("HEAD");
        const ArgValue& bad = args.bad ? static_cast<const ArgValue&>(*args.bad) : head;
        if (auto r = refuse_nested_repo_in_search(repo, *look, bad, {*args.good}, {bad, *args.good}); !r)
            return std::move(r).error();
    }
    return run_bisect(repo, bisect_start_args(args.bad, args.good));
}

Result<BisectResponse> bisect_good(const RepoHandle& repo, std::optional<CheckedName> revision) {
    if (auto r = reach_revisions(repo, {revision ? &*revision : nullptr}); !r) return std::move(r).error();
    if (auto r = refuse_nested_repo_in_step(repo, BisectMark::Good, revision); !r)
        return std::move(r).error();
    return run_bisect(repo, bisect_mark_args(BisectMark::Good, revision), SearchStep::Marks);
}

Result<BisectResponse> bisect_bad(const RepoHandle& repo, std::optional<CheckedName> revision) {
    if (auto r = reach_revisions(repo, {revision ? &*revision : nullptr}); !r) return std::move(r).error();
    if (auto r = refuse_nested_repo_in_step(repo, BisectMark::Bad, revision); !r) return std::move(r).error();
    return run_bisect(repo, bisect_mark_args(BisectMark::Bad, revision), SearchStep::Marks);
}

Result<BisectResponse> bisect_skip(const RepoHandle& repo, const BisectResetRequest&) {
    if (auto r = refuse_nested_repo_in_step(repo, std::nullopt, std::nullopt); !r)
        return std::move(r).error();
    return run_bisect(repo, {"bisect", "skip"}, SearchStep::Marks);
}

Result<BisectResponse> bisect_reset(const RepoHandle& repo, const BisectResetRequest&) {
    if (auto start = bisect_moves_no_files(repo) ? std::nullopt : bisect_start_point(repo)) {
        const TreeWrites back[] = {whole_tree_writes(*start)};
        const std::reference_wrapper<const ArgValue> named[] = {*start};
        auto follow = submodules_follow_checkouts(repo.path);
        if (!follow) return with_repo_id(std::move(follow).error(), repo.repo_id);
        if (auto r = refuse_nested_repo_in_checkouts(repo, {true, *follow}, back, named); !r)
            return std::move(r).error();
    }
    return run_bisect(repo, {"bisect", "reset"});
}

}  // namespace lb
