// Sparse checkout in cone mode: status, set, re-apply and turning it off.
#include <algorithm>
#include <utility>

#include "src/git/backup/backup.h"
#include "src/git/process/guard.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/worktree/worktree.h"

namespace lb {

namespace {

constexpr std::string_view kInvalidPath = "invalid sparse checkout path: ";
constexpr std::string_view kNoPaths = "sparse checkout needs at least one folder";
constexpr std::string_view kUnknownAction = "unknown sparse checkout action";
constexpr std::string_view kBackupOp = "sparse-checkout";

// A backslash, and "!" after the first character, are taken: Git's own set takes them, writes them
// escaped where they need it ("/b\\/", "/a!b/") and lists the same folder back, so every folder
// that status answers goes back to set. A leading "!" Git refuses as a pattern.
bool refused(std::string_view p) {
    if (p.front() == '-' || p.front() == '/' || p.front() == '!') return true;
    if (p.find_first_of("\n\r*?[") != std::string_view::npos) return true;
    bool more = true;
    while (more) {
        if (next_field(p, '/', more) == "..") return true;
    }
    return false;
}

// Whether the index has a file in the folder `dir`.
Result<bool> tracks_files_in(const RepoHandle& repo, std::string_view dir) {
    auto path = validate_repo_path(repo.path, dir);
    if (!path) return std::move(path).error();
    GitCall call{"ls-files", "-z"};
    call.args.path(*path);
    bool any = false;
    call.on_stdout = [&](std::string_view piece) { any = any || !piece.empty(); };
    if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
    return any;
}

// Whether Git deletes the repository at `path` (an ignored one, or one in a folder the index
// tracks) when it puts the cone `cone` in place. Git deletes a folder outside the cone that holds
// tracked files and nothing untracked, ignored files and all, and never looks into a ".git"; folders
// above the cone's keep their own files and lose their other folders. Whether untracked files would
// spare the folder is not asked.
Result<bool> cone_deletes(const RepoHandle& repo, const std::vector<std::string>& cone,
                          std::string_view path) {
    // Each folder from the top down to the repository's own.
    for (auto end = path.find('/');; end = path.find('/', end + 1)) {
        const std::string_view dir = path.substr(0, end);
        bool above_cone = false;
        for (const auto& c : cone) {
            std::string_view rest;
            if (within(dir, c, rest)) return false;
            above_cone = above_cone || within(c, dir, rest);
        }
        // The outermost folder outside the cone: Git takes it whole or not at all.
        if (!above_cone) return tracks_files_in(repo, dir);
        if (end == std::string_view::npos) return false;
    }
}

Result<OkResponse> backup_then_run(const RepoHandle& repo, GitArgs args, std::vector<std::string> cone) {
    // Folders leaving the cone take their ignored files with them, so the snapshot is of the whole
    // worktree, ignored files (within its limits) included, also when nothing else changed. A
    // repository of its own among them would go too, and no backup can hold its history: then
    // nothing is done.
    const std::string worktree = repo.path.string();
    const NestedRepoRule nested{NestedRepos::Refuse,
                                [&](std::string_view p) { return cone_deletes(repo, cone, p); }};
    auto b = create_backup_snapshot(repo.path, kBackupOp, std::nullopt, std::string_view(worktree), {},
                                    SnapshotWhen::Changed, nested);
    if (!b) return with_repo_id(backup_failed_error(kBackupOp, std::move(b).error()), repo.repo_id);
    if (b->nested_repo) {
        return with_repo_id(backup_failed_error(kBackupOp, nested_repository_deleted_error(*b->nested_repo)),
                            repo.repo_id);
    }
    if (auto r = run_git(repo, std::move(args)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// The lines of "sparse-checkout list". In cone mode Git lists folder names and quotes one in C
// style when it holds a quote, a backslash, a control character or a byte outside ASCII; each is
// read back as written, so that the list can go back to set as it is. Nothing else is taken off a
// line: a folder named in the patterns file with a blank at either end (" x", "x ") is the folder
// Git keeps, and the one without the blank leaves the cone. Other modes list the patterns Git read
// from the file, one a line.
Result<std::vector<std::string>> sparse_list(const RepoHandle& repo, bool cone) {
    auto listed = run_git(repo, GitCall{"sparse-checkout", "list"});
    if (!listed) return std::move(listed).error();
    auto lines = collect_name_lines(listed->out);
    if (!cone) return lines;
    for (auto& line : lines) {
        auto name = unquote_c_style(line);
        if (name && name->second == line.size()) line = std::move(name->first);
    }
    return lines;
}

// The folders of the cone in place; none outside cone mode, so that every folder counts as leaving.
Result<std::vector<std::string>> current_cone(const RepoHandle& repo) {
    auto cone = config_bool_is_true(repo, "core.sparseCheckoutCone");
    if (!cone) return std::move(cone).error();
    if (!*cone) return std::vector<std::string>{};
    return sparse_list(repo, true);
}

}  // namespace

Result<bool> config_bool_is_true(const RepoHandle& repo, Lit key) {
    GitCall call{"config", "--bool"};
    call.args.add(key);
    // 1 is Git's quiet "not set"; a configuration it can't read is no answer at all.
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return r->exit_code == 0 && trim_unicode(r->out) == "true";
}

Result<std::vector<std::string>> normalize_sparse_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& raw : paths) {
        // Git's set takes its own white space off a folder's ends itself (a vertical tab or a form
        // feed it keeps); any other white space at an end belongs to the folder's name, which must
        // reach that folder and not its neighbour.
        std::string_view p = trim_git_space(raw);
        while (p.substr(0, 2) == "./") p.remove_prefix(2);
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        if (is_blank(p)) continue;
        if (refused(p)) return invalid_argument_error(std::string(kInvalidPath) + std::string(p));
        if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
    }
    return out;
}

Result<SparseStatusResponse> sparse_status(const RepoHandle& repo, const SparseRequest&) {
    SparseStatusResponse answer{repo.repo_id, false, false, {}};
    auto enabled = config_bool_is_true(repo, "core.sparseCheckout");
    if (!enabled) return std::move(enabled).error();
    answer.enabled = *enabled;
    if (!answer.enabled) return answer;
    auto cone = config_bool_is_true(repo, "core.sparseCheckoutCone");
    if (!cone) return std::move(cone).error();
    answer.cone = *cone;
    auto paths = sparse_list(repo, answer.cone);
    if (!paths) return std::move(paths).error();
    answer.paths = std::move(*paths);
    return answer;
}

GitArgs sparse_set_args(const std::vector<RepoPath>& paths) {
    GitArgs a{"sparse-checkout", "set", "--cone"};
    a.end_of_options();
    a.plain_paths(paths);
    return a;
}

Result<Prepared<std::vector<RepoPath>>> check_sparse_set(App& app, const SparseSetRequest& req) {
    auto paths = normalize_sparse_paths(req.paths);
    if (!paths) return std::move(paths).error();
    // An empty cone keeps only the files at the top: every folder goes, with the ignored files in
    // it. Turning sparse checkout off is its own action.
    if (paths->empty()) return invalid_argument_error(kNoPaths);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    std::vector<RepoPath> guarded;
    guarded.reserve(paths->size());
    for (const auto& p : *paths) {
        auto g = validate_repo_path(repo->path, p);
        if (!g) return std::move(g).error();
        guarded.push_back(std::move(*g));
    }
    return Prepared<std::vector<RepoPath>>{std::move(*repo), std::move(guarded)};
}

Result<OkResponse> sparse_set(const RepoHandle& repo, std::vector<RepoPath> paths) {
    std::vector<std::string> cone;
    cone.reserve(paths.size());
    for (const auto& p : paths) cone.push_back(p.str());
    return backup_then_run(repo, sparse_set_args(paths), std::move(cone));
}

Result<Prepared<SparseAction>> check_sparse_action(App& app, const SparseActionRequest& req) {
    SparseAction action;
    if (req.action == "reapply") {
        action = SparseAction::Reapply;
    } else if (req.action == "disable") {
        action = SparseAction::Disable;
    } else {
        return invalid_argument_error(kUnknownAction);
    }
    return in_repo(app, req.repo_id, action);
}

Result<OkResponse> sparse_action(const RepoHandle& repo, SparseAction action) {
    if (action == SparseAction::Reapply) {
        auto cone = current_cone(repo);
        if (!cone) return std::move(cone).error();
        return backup_then_run(repo, GitArgs{"sparse-checkout", "reapply"}, std::move(*cone));
    }
    if (auto r = run_git(repo, GitArgs{"sparse-checkout", "disable"}); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
