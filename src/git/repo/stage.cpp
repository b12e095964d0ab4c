// Staging, unstaging and discarding whole files. All three hold the repository's queue for their
// whole run, so their Git runs have no time limit.
#include <sys/stat.h>

#include "src/git/backup/backup.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/status_parse.h"

namespace lb {

namespace {

constexpr std::string_view kDiscardOp = "discard";

// Resolves the repository and checks the paths, before the queue is joined: a bad request never
// waits behind other work.
Result<Prepared<std::vector<RepoPath>>> prepare(App& app, std::string_view repo_id,
                                                const std::vector<std::string>& paths) {
    auto repo = resolve_repo(app, repo_id);
    if (!repo) return std::move(repo).error();
    auto rels = validate_repo_paths(repo->path, paths);
    if (!rels) return std::move(rels).error();
    return Prepared<std::vector<RepoPath>>{std::move(*repo), std::move(*rels)};
}

std::vector<std::string> texts_of(const std::vector<RepoPath>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(p.str());
    return out;
}

// What a checkout of the tracked `paths` from the index writes: the index's side of the files that
// differ from the working tree there. The paths go after "--", so a long list is split into
// listings of bounded size.
std::vector<TreeWrites> discarded_writes(const std::vector<RepoPath>& paths) {
    constexpr std::size_t kMaxListedPathBytes = 64 * 1024;
    std::vector<TreeWrites> out;
    std::vector<RepoPath> batch;
    std::size_t bytes = 0;
    const auto flush = [&] {
        GitArgs a{"diff-files", "--no-renames", "--ignore-submodules=none", "-z"};
        a.paths(batch);
        out.push_back({std::move(a), WrittenSide::Source});
        batch.clear();
        bytes = 0;
    };
    for (const auto& p : paths) {
        if (!batch.empty() && bytes + p.str().size() + 1 > kMaxListedPathBytes) flush();
        batch.push_back(p);
        bytes += p.str().size() + 1;
    }
    if (!batch.empty()) flush();
    return out;
}

}  // namespace

GitArgs add_args(bool force, const std::vector<RepoPath>& paths) {
    GitArgs a{"add"};
    a.add_if(force, "-f").paths(paths);
    return a;
}

GitArgs unstage_args(const std::vector<RepoPath>& paths) {
    GitArgs a{"reset", "HEAD"};
    a.paths(paths);
    return a;
}

GitArgs discard_args(const RepoPath& path, bool untracked) {
    // From the index: staged changes of the path stay staged.
    GitArgs a = untracked ? GitArgs{"clean", "-fd"} : GitArgs{"checkout"};
    a.path(path);
    return a;
}

Result<Prepared<std::vector<RepoPath>>> check_stage(App& app, const StageRequest& req) {
    return prepare(app, req.repo_id, req.paths);
}

Result<Prepared<std::vector<RepoPath>>> check_discard(App& app, const DiscardRequest& req) {
    // Checked before anything else, an unknown repository included.
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    return prepare(app, req.repo_id, req.paths);
}

Result<OkResponse> stage_paths(const RepoHandle& repo, std::vector<RepoPath> paths) {
    // Only files named one by one are forced in; a folder never drags in the ignored files below
    // it (keys, .env).
    std::vector<RepoPath> files, folders;
    for (auto& p : paths) {
        struct stat st;
        const bool folder = ::lstat((repo.path / p.str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        (folder ? folders : files).push_back(std::move(p));
    }
    if (!files.empty() || folders.empty()) {
        if (auto r = run_git(repo, add_args(true, files)); !r) return std::move(r).error();
    }
    if (!folders.empty()) {
        if (auto r = run_git(repo, add_args(false, folders)); !r) return std::move(r).error();
    }
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> unstage_paths(const RepoHandle& repo, std::vector<RepoPath> paths) {
    if (auto r = run_git(repo, unstage_args(paths)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> discard_paths(const RepoHandle& repo, std::vector<RepoPath> paths) {
    auto st = run_git(repo, status_args());
    if (!st) return std::move(st).error();
    const std::vector<std::string> texts = texts_of(paths);
    auto plan = collect_discard_paths(st->out, texts);
    std::string().swap(st->out);
    if (!plan.unchanged.empty()) {
        std::string msg = "no changes to discard in: ";
        for (std::size_t i = 0; i < plan.unchanged.size(); ++i) {
            if (i > 0) msg += ", ";
            msg += plan.unchanged[i];
        }
        return with_repo_id(invalid_argument_error(msg), repo.repo_id);
    }
    // Git's checkout of a path writes each of the index's files there that differs from the
    // working tree, and deletes a folder that has taken a file's place with all it holds, a
    // repository of the user's own in it included. Under "submodule.recurse" it also puts a
    // submodule there back at the commit the index records, and deletes an ignored folder of it in
    // the way of that commit's tree.
    std::vector<RepoPath> tracked;
    for (const auto& item : plan.work)
        if (!item.untracked) tracked.push_back(paths[item.index]);
    if (!tracked.empty()) {
        const std::vector<TreeWrites> discarded = discarded_writes(tracked);
        if (auto r = refuse_nested_repo_in_the_way(repo.path, discarded); !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
        const auto listed = [&]() -> BackupResult<std::vector<TreeWrites>> { return discarded; };
        if (auto r =
                refuse_nested_repo_in_switched_submodules(repo.path, listed, SubmoduleCheckout::Discarding);
            !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
    }
    if (auto b = take_safety_backup(repo.path, kDiscardOp, std::span<const std::string>(texts)); !b) {
        return with_repo_id(std::move(b).error(), repo.repo_id);
    }
    // One run per path: the first failure stops, the paths before it stay discarded.
    for (const auto& item : plan.work) {
        if (auto r = run_git(repo, discard_args(paths[item.index], item.untracked)); !r)
            return std::move(r).error();
    }
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
