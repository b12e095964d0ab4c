// Linked worktrees: listing, adding, locking and removing.
#include "src/git/worktree/worktree.h"

#include <system_error>
#include <utility>

#include "src/git/backup/backup.h"
#include "src/git/process/guard.h"
#include "src/git/process/plumbing_formats.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptyPath = "worktree path must not be empty";
constexpr std::string_view kNotLinked = "worktree path is not a registered linked worktree";
constexpr std::string_view kRemoveOp = "worktree-remove";

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

std::string remove_all(std::string_view s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const auto at = s.find(what);
        out.append(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + what.size());
    }
    return out;
}

// The path of a worktree that is there, as sent: white space at an end belongs to its folder's name,
// and the worktree beside it without that white space is another one.
Result<std::string> named_path(std::string_view path) {
    if (is_blank(path)) return invalid_argument_error(kEmptyPath);
    return std::string(path);
}

// The components of a path that make a difference: no empty ones (repeated or trailing
// separators) and no ".".
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        const auto s = c.string();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    // An absolute path keeps its root "/" as the first component: it never equals a relative one.
    return out;
}

std::optional<fs::path> canonical_or_none(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

// ---- Listing ----

GitArgs worktree_list_args() {
    return GitArgs{"worktree", "list", "--porcelain", "-z"};
}

std::vector<WorktreeInfo> parse_worktree_list(std::string_view out) {
    std::vector<WorktreeInfo> records;
    std::optional<WorktreeInfo> open;
    NulFields fields(out);
    while (auto f = fields.next()) {
        const std::string_view field = *f;
        if (field.empty()) continue;
        if (starts_with(field, "worktree ")) {
            if (open) records.push_back(std::move(*open));
            open.emplace();
            open->path = std::string(field.substr(9));
            continue;
        }
        if (!open) continue;
        if (starts_with(field, "HEAD ")) {
            open->head = std::string(field.substr(5));
        } else if (starts_with(field, "branch ")) {
            open->branch = remove_all(field.substr(7), "refs/heads/");
        } else if (field == "bare") {
            open->bare = true;
        } else if (field == "locked") {
            open->locked = true;
        } else if (starts_with(field, "locked ")) {
            open->locked = true;
            open->lock_reason = std::string(field.substr(7));
        }
    }
    if (open) records.push_back(std::move(*open));
    if (!records.empty()) records.front().main = true;
    return records;
}

Result<WorktreeListResponse> list_worktrees(const RepoHandle& repo, const WorktreeListRequest&) {
    GitCall call(worktree_list_args());
    call.output = GitCall::Bytes;
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return WorktreeListResponse{repo.repo_id, parse_worktree_list(r->out)};
}

// ---- Adding ----

GitArgs worktree_add_args(std::string_view path, const std::optional<CheckedName>& branch,
                          WorktreeBranch form) {
    GitArgs a{"worktree", "add"};
    if (branch && form == WorktreeBranch::New) a.add("-b").add(*branch);
    a.operand(path);
    if (branch && form == WorktreeBranch::Existing) a.add(*branch);
    return a;
}

Result<Prepared<WorktreeAddArgs>> check_worktree_add(App& app, const WorktreeAddRequest& req) {
    // A new worktree's folder as sent too: the one beside it without white space at an end is
    // another folder.
    auto path = named_path(req.path);
    if (!path) return std::move(path).error();
    auto branch = optional_arg(req.branch, "Branch");
    if (!branch) return std::move(branch).error();
    return in_repo(app, req.repo_id, WorktreeAddArgs{std::move(*path), std::move(*branch)});
}

Result<OkResponse> add_worktree(const RepoHandle& repo, WorktreeAddArgs args) {
    auto form = WorktreeBranch::New;
    if (args.branch) {
        // Git checks out the local branch of the name where there is one, else the commit the
        // name reads as; there a remote-tracking branch of the name is read before a tag of it.
        CheckedName* const named_branch[] = {&*args.branch};
        if (auto r = reach_branches(repo, named_branch, BranchReading::LocalFirst); !r)
            return std::move(r).error();
        GitCall commit{"rev-parse", "--verify", "--quiet"};
        commit.args.add(ProgramArg::made_here(args.branch->str() + "^{commit}"));
        commit.accept = {0, 1, 128};
        auto probe = run_git(repo, std::move(commit));
        if (probe && probe->exit_code == 0) {
            form = WorktreeBranch::Existing;
        } else {
            GitCall remote(ref_rows_args());
            remote.args.add("--count=1").join("refs/remotes/*/", *args.branch);
            auto found = run_git(repo, std::move(remote));
            if (found && !parse_ref_rows(found->out).empty()) form = WorktreeBranch::Existing;
        }
    }
    if (auto r = run_git(repo, worktree_add_args(args.path, args.branch, form)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// ---- Locking and removing ----

std::optional<std::string> match_linked_worktree(const std::vector<WorktreeInfo>& records,
                                                 const fs::path& target) {
    const auto want = components(target);
    const auto canonical_target = canonical_or_none(target);
    for (std::size_t i = 1; i < records.size(); ++i) {
        const fs::path listed(records[i].path);
        if (components(listed) == want) return records[i].path;
        if (!canonical_target) continue;
        const auto c = canonical_or_none(listed);
        if (c && *c == *canonical_target) return records[i].path;
    }
    return std::nullopt;
}

namespace {

// The linked worktree at `target` as Git lists it.
Result<WorktreeInfo> find_linked_worktree_record(const RepoHandle& repo, const fs::path& target) {
    GitCall call(worktree_list_args());
    call.output = GitCall::Bytes;
    call.repo_id_on_failure = false;
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    auto records = parse_worktree_list(r->out);
    auto found = match_linked_worktree(records, target);
    if (!found) return invalid_argument_error(kNotLinked);
    for (auto& record : records)
        if (record.path == *found) return std::move(record);
    return invalid_argument_error(kNotLinked);
}

}  // namespace

Result<std::string> find_linked_worktree(const RepoHandle& repo, const fs::path& target) {
    auto found = find_linked_worktree_record(repo, target);
    if (!found) return std::move(found).error();
    return std::move(found->path);
}

std::optional<std::string> lock_reason_text(const std::optional<std::string>& reason) {
    if (!reason || is_blank(*reason)) return std::nullopt;
    std::string out(*reason);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

GitArgs worktree_lock_args(const WorktreeLockArgs& args) {
    GitArgs a{"worktree"};
    if (args.lock) {
        a.add("lock");
        if (args.reason) a.option("--reason=", *args.reason);
    } else {
        a.add("unlock");
    }
    a.operand(args.path);
    return a;
}

Result<Prepared<WorktreeLockArgs>> check_worktree_lock(App& app, const WorktreeLockRequest& req) {
    auto path = named_path(req.path);
    if (!path) return std::move(path).error();
    return in_repo(app, req.repo_id, WorktreeLockArgs{std::move(*path), req.lock, lock_reason_text(req.reason)});
}

Result<OkResponse> lock_worktree(const RepoHandle& repo, WorktreeLockArgs args) {
    if (auto found = find_linked_worktree(repo, repo.path / args.path); !found)
        return with_repo_id(std::move(found).error(), repo.repo_id);
    if (auto r = run_git(repo, worktree_lock_args(args)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

GitArgs worktree_remove_args(std::string_view path, bool force) {
    GitArgs a{"worktree", "remove"};
    a.add_if(force, "--force");
    a.operand(path);
    return a;
}

Result<Prepared<WorktreeRemoveArgs>> check_worktree_remove(App& app, const WorktreeRemoveRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    auto path = named_path(req.path);
    if (!path) return std::move(path).error();
    return in_repo(app, req.repo_id, WorktreeRemoveArgs{std::move(*path), req.force});
}

namespace {

// The refusal to remove the worktree `path` without force while the repository `nested` (relative
// to it) is there.
GitCommandError nested_repo_refusal(const std::string& path, const std::string& nested, bool bare) {
    const std::string what =
        bare ? "the bare repository \"" + nested + "\" would go with it, and a backup keeps all its files"
             : "the nested repository \"" + nested +
                   "\" would go with it, and a backup keeps its files but not its history";
    return git_error(ErrorCode::GitCommandFailed,
                     "'" + path + "' contains modified or untracked files, use force to delete it: " + what);
}

}  // namespace

Result<WorktreeRemoveResponse> remove_worktree(const RepoHandle& repo, WorktreeRemoveArgs args) {
    auto record = find_linked_worktree_record(repo, repo.path / args.path);
    if (!record) return with_repo_id(std::move(record).error(), repo.repo_id);
    const std::string* listed = &record->path;
    const fs::path dir(*listed);
    const bool exists = is_folder(dir);
    const RepoHandle worktree{dir, repo.lock, repo.repo_id};

    bool changed = false;
    if (!args.force && exists) {
        auto status = run_git(worktree, GitCall{"status", "--porcelain", "--ignore-submodules=none"});
        changed = status && !trim_unicode(status->out).empty();
    }
    // Git names no repository of the user's own among what it refuses a changed worktree for: one
    // that is untracked is named here, as one in an ignored folder is below. (A listing that fails
    // leaves the refusal to Git.)
    if (changed) {
        auto repos = nested_repos_outside_index(dir);
        if (repos && !repos->empty()) {
            std::error_code ec;
            const bool bare = !fs::exists(fs::symlink_status(dir / repos->front() / ".git", ec));
            return with_repo_id(nested_repo_refusal(args.path, repos->front(), bare), repo.repo_id);
        }
    }
    std::uint64_t skipped = 0;
    // A changed worktree without force is Git's to refuse; nothing is removed, so nothing is kept.
    // A clean one is recorded all the same: its HEAD may be a commit nothing else reaches.
    if (exists && !changed) {
        // A repository of its own in the worktree goes with it: Git does not count one in an
        // ignored folder as a change, so without force the worktree is refused here as Git refuses
        // a changed one. With force the working files of one with its own Git folder are kept and
        // the files of that Git folder, which no backup can hold, counted as left out; a bare one
        // is kept whole.
        const NestedRepoRule nested{args.force ? NestedRepos::Keep : NestedRepos::Refuse, {}};
        auto snap = create_backup_snapshot(dir, kRemoveOp, std::nullopt, std::string_view(*listed), {},
                                           SnapshotWhen::Always, nested);
        if (!snap) return with_repo_id(backup_failed_error(kRemoveOp, std::move(snap).error()), repo.repo_id);
        if (snap->nested_repo)
            return with_repo_id(nested_repo_refusal(args.path, *snap->nested_repo, snap->nested_repo_bare),
                                repo.repo_id);
        skipped = snap->ignored_skipped;
    }
    // A worktree whose folder is gone has no snapshot: Git drops its HEAD with its records, and a
    // detached one may be a commit nothing else reaches. Git names another worktree's HEAD by the
    // name of its records' folder, which the listing does not give: every linked worktree's HEAD is
    // left out of those that keep it, so a commit another detached worktree also stands on is kept
    // all the same.
    if (!exists && record->branch.empty()) {
        if (auto head = ObjectId::from_git(record->head)) {
            const RefMove moves[] = {{"worktrees/*/HEAD", std::move(*head), std::nullopt}};
            if (auto k = keep_commits_left(repo.path, kRemoveOp, moves); !k)
                return with_repo_id(std::move(k).error(), repo.repo_id);
        }
    }
    if (auto r = run_git(repo, worktree_remove_args(args.path, args.force)); !r) return std::move(r).error();
    return WorktreeRemoveResponse{repo.repo_id, true, skipped};
}

}  // namespace lb
