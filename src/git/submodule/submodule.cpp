// Submodules: the listing and the operations.
#include "src/git/submodule/submodule.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "src/git/backup/backup.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/process/guard.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/push/push_commands.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptyUrl = "submodule URL must not be empty";
constexpr std::string_view kUncommitted = "submodule has uncommitted changes";
constexpr std::string_view kNotSubmodule = "path is not a submodule of the repository";
constexpr std::string_view kRemoveOp = "submodule-remove";

std::string_view status_of(char marker) {
    switch (marker) {
        case ' ': return "clean";
        case '+': return "modified";
        case '-': return "uninitialized";
        case 'U': return "conflict";
        default: return "unknown";
    }
}

// The path a status line's rest names: the longest known path that the rest is, or that begins it
// followed by " (" (Git's description of the checked-out commit).
std::optional<std::string_view> known_path(std::string_view rest, const std::vector<std::string>& known) {
    std::optional<std::string_view> best;
    for (const auto& k : known) {
        if (best && k.size() <= best->size()) continue;
        if (rest == k || (rest.size() > k.size() + 1 && rest.substr(0, k.size()) == k &&
                          rest.substr(k.size(), 2) == " ("))
            best = k;
    }
    return best;
}

// Whether a status line's rest is the line of `path`: the path alone, or followed by " (" and Git's
// description of the checked-out commit.
bool line_of(std::string_view rest, std::string_view path) {
    return rest == path || (rest.size() > path.size() + 1 && rest.substr(0, path.size()) == path &&
                            rest.substr(path.size(), 2) == " (");
}

// A run that may fetch: the network runs' environment and limits, and a stall answered as theirs is.
Result<OkResponse> run_fetching(const RepoHandle& repo, GitArgs args) {
    auto prepared = prepare_network_run(repo, std::nullopt, RewriteMode::Fetch);
    if (!prepared) return std::move(prepared).error();
    if (auto r = run_network(repo, network_call(std::move(args), *prepared)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// Whether the index holds a submodule's commit at exactly `path`, and nothing else there or below
// it. The listing is read as it arrives: a folder's whole content costs no memory.
Result<bool> index_holds_submodule_at(const RepoHandle& repo, const RepoPath& path) {
    bool gitlink = false;
    bool other = false;
    const auto record = [&](std::string_view rec) {
        // "<mode> <object> <stage>\t<path>"
        const auto tab = rec.find('\t');
        if (tab != std::string_view::npos && rec.substr(0, 7) == "160000 " &&
            rec.substr(tab + 1) == path.view()) {
            gitlink = true;
        } else {
            other = true;
        }
    };
    GitArgs args{"ls-files", "-s", "-z"};
    args.path(path);
    if (auto r = run_git_fields(repo, GitCall(std::move(args)), record); !r) return std::move(r).error();
    return gitlink && !other;
}

// A populated submodule whose folder the removal empties: the folder, and its path from the
// superproject.
struct ClearedSubmodule {
    fs::path dir;
    std::string path;
};

// The folder of the gitlink `rel` below `dir` when Git would take it for one: every folder on its
// way a real one (Git deletes a link without going through it), no "." or ".." or ".git" among its
// names.
std::optional<fs::path> gitlink_folder(const fs::path& dir, std::string_view rel) {
    fs::path at = dir;
    for (const auto name : split_fields(rel, '/')) {
        if (name.empty() || name == "." || name == ".." || name == ".git") return std::nullopt;
        at /= std::string(name);
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    }
    return at;
}

// "deinit -f" deletes the submodule's folder whole, the folders of its own submodules with it, and
// theirs: each populated one of them (found from its repository's index, as Git lists them) is
// added to `cleared` after the ones given, to be looked at as the submodule itself is. One whose
// Git folder stands in its own folder, a bare repository or a damaged Git folder at a submodule's
// path would go with its history: refused, naming it.
Result<void> add_submodules_cleared_with(const RepoHandle& repo, std::vector<ClearedSubmodule>& cleared) {
    for (std::size_t i = 0; i < cleared.size(); ++i) {
        const ClearedSubmodule level = cleared[i];
        GitlinkReader reader;
        GitCall gitlinks{"ls-files", "-s", "-z"};
        gitlinks.output = GitCall::Bytes;
        gitlinks.on_stdout = [&](std::string_view piece) { reader.feed(piece); };
        if (auto r = run_git(RepoHandle{level.dir, repo.lock, repo.repo_id}, std::move(gitlinks)); !r)
            return std::move(r).error();
        for (const auto& rel : reader.finish()) {
            const auto at = gitlink_folder(level.dir, rel);
            if (!at) continue;
            const std::string path = level.path + "/" + rel;
            const auto refused = [&] {
                return backup_failed_error(kRemoveOp, nested_repository_deleted_error(path));
            };
            struct stat st;
            switch (own_repository_at(*at)) {
                case OwnRepository::WorkTree:
                    if (::lstat((*at / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refused();
                    cleared.push_back({*at, path});
                    break;
                case OwnRepository::Bare:
                    return refused();
                case OwnRepository::None:
                    if (holds_damaged_git_folder(*at)) return refused();
                    break;
            }
        }
    }
    return {};
}

}  // namespace

// ---- Listing ----

void GitlinkReader::record(std::string_view rec) {
    // "<mode> <object> <stage>\t<path>"
    const auto tab = rec.find('\t');
    if (tab == std::string_view::npos || tab + 1 >= rec.size()) return;
    if (rec.substr(0, 7) != "160000 ") return;
    const auto path = rec.substr(tab + 1);
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.emplace_back(path);
}

void GitlinkReader::feed(std::string_view piece) {
    fields_.feed(piece, [this](std::string_view rec) { record(rec); });
}

std::vector<std::string> GitlinkReader::finish() {
    fields_.finish([this](std::string_view rec) { record(rec); });
    return std::move(paths_);
}

std::vector<std::string> parse_gitlink_paths(std::string_view out) {
    GitlinkReader reader;
    reader.feed(out);
    return reader.finish();
}

std::vector<SubmoduleInfo> parse_submodule_list(std::string_view out, const std::vector<std::string>& known) {
    std::vector<SubmoduleInfo> entries;
    // "<marker><id> <path>", " (<description>)" after it for a checked-out commit. Git writes the
    // path as it is, so nothing is taken off it: a blank at either end belongs to it. The text alone
    // can't tell a path from a description ("s (heads/main)" is submodule "s" described, or a
    // submodule of that name): Git writes a line for each gitlink in the index's order, which
    // `known` follows, so the next gitlink is the one a line names when the line is that one's.
    std::size_t next = 0;
    for_each_name_line(out, [&](std::string_view line) {
        if (line.empty()) return;
        const char marker = line.front();
        if (static_cast<unsigned char>(marker) >= 0x80) return;
        std::string_view rest = line.substr(1);
        const auto space = rest.find(' ');
        if (space == 0 || space == std::string_view::npos) return;
        const auto sha = rest.substr(0, space);
        rest = rest.substr(space + 1);
        std::string_view path;
        if (next < known.size() && line_of(rest, known[next])) {
            path = known[next++];
        } else if (auto k = known_path(rest, known)) {
            path = *k;
        } else {
            std::size_t at = 0;
            std::size_t len = 0;
            path = rest;
            if (find_unicode_space(rest, at, len)) path = rest.substr(0, at);
        }
        if (path.empty()) return;
        entries.push_back({std::string(path), std::string(sha), std::string(), std::string(status_of(marker))});
    });
    return entries;
}

Result<SubmoduleListResponse> list_submodules(const RepoHandle& repo, const SubmoduleListRequest&) {
    SubmoduleListResponse answer{repo.repo_id, {}};
    // The index's listing is read as it arrives: only its gitlinks are kept, whatever its size.
    GitlinkReader reader;
    GitCall gitlinks{"ls-files", "-s", "-z"};
    gitlinks.output = GitCall::Bytes;
    gitlinks.on_stdout = [&](std::string_view piece) { reader.feed(piece); };
    // A run that fails is the listing's failure: an empty list would tell of no submodules.
    if (auto r = run_git(repo, std::move(gitlinks)); !r) return std::move(r).error();
    const std::vector<std::string> known = reader.finish();
    auto status = run_git(repo, GitCall{"submodule", "status"});
    if (!status) return std::move(status).error();
    answer.submodules = parse_submodule_list(status->out, known);
    return answer;
}

// ---- Operations ----

GitArgs submodule_path_args(SubmoduleVerb verb, const std::optional<RepoPath>& path) {
    GitArgs a{"submodule"};
    switch (verb) {
        case SubmoduleVerb::Init: a.add("init"); break;
        case SubmoduleVerb::Update: a.add("update").add("--init"); break;
        case SubmoduleVerb::Sync: a.add("sync").add("--recursive"); break;
    }
    if (path) a.path(*path);
    return a;
}

Result<Prepared<SubmodulePathArgs>> check_submodule_path(App& app, const SubmodulePathRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    SubmodulePathArgs args;
    // No path, or an empty one, is every submodule; any other is taken as sent, white space and
    // all, so that it reaches the submodule it names.
    if (req.path && !req.path->empty()) {
        auto p = validate_repo_path(repo->path, *req.path);
        if (!p) return std::move(p).error();
        args.path = std::move(*p);
    }
    return Prepared<SubmodulePathArgs>{std::move(*repo), std::move(args)};
}

Result<OkResponse> init_submodule(const RepoHandle& repo, SubmodulePathArgs args) {
    return run_fetching(repo, submodule_path_args(SubmoduleVerb::Init, args.path));
}

// The update checks out, merges or rebases the recorded commit in each submodule it moves, and Git
// deletes an ignored folder there in the way of the new tree, a repository of its own in it
// included: those are looked for first.
Result<OkResponse> update_submodule(const RepoHandle& repo, SubmodulePathArgs args) {
    const auto path = args.path ? std::optional<std::string_view>(args.path->view()) : std::nullopt;
    if (auto r = refuse_nested_repo_in_submodule_update(repo.path, path); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return run_fetching(repo, submodule_path_args(SubmoduleVerb::Update, args.path));
}

Result<OkResponse> sync_submodule(const RepoHandle& repo, SubmodulePathArgs args) {
    return run_fetching(repo, submodule_path_args(SubmoduleVerb::Sync, args.path));
}

GitArgs build_submodule_add_args(std::string_view url, const RepoPath& path,
                                 const std::optional<CheckedName>& branch) {
    GitArgs a{"submodule", "add"};
    if (branch) a.add("-b").add(*branch);
    a.operand(url);
    a.plain_path(path);
    return a;
}

Result<Prepared<SubmoduleAddArgs>> check_submodule_add(App& app, const SubmoduleAddRequest& req) {
    // The URL and the place as sent: the repository or folder beside one without white space at an
    // end is another one.
    const std::string_view url = req.url;
    if (is_blank(url)) return invalid_argument_error(kEmptyUrl);
    if (auto r = reject_dash_prefixed(url, "Submodule URL"); !r) return std::move(r).error();
    auto branch = optional_arg(req.branch, "Branch");
    if (!branch) return std::move(branch).error();
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    return Prepared<SubmoduleAddArgs>{std::move(*repo),
                                      SubmoduleAddArgs{std::string(url), std::move(*path), std::move(*branch)}};
}

Result<OkResponse> add_submodule(const RepoHandle& repo, SubmoduleAddArgs args) {
    return run_fetching(repo, build_submodule_add_args(args.url, args.path, args.branch));
}

Result<Prepared<RepoPath>> check_submodule_remove(App& app, const SubmoduleRemoveRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    return Prepared<RepoPath>{std::move(*repo), std::move(*path)};
}

Result<OkResponse> remove_submodule(const RepoHandle& repo, RepoPath path) {
    // "deinit" takes any path and leaves what is no submodule to "rm -f", edits and all; a folder
    // would take the submodules in it with no look at their changes.
    auto named = index_holds_submodule_at(repo, path);
    if (!named) return std::move(named).error();
    if (!*named) return with_repo_id(invalid_argument_error(kNotSubmodule), repo.repo_id);
    std::vector<ClearedSubmodule> cleared;
    const fs::path dir = repo.path / path.str();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / ".git", ec))) {
        cleared.push_back({dir, path.str()});
        if (own_repository_at(dir) == OwnRepository::WorkTree) {
            auto below = add_submodules_cleared_with(repo, cleared);
            if (!below) return with_repo_id(std::move(below).error(), repo.repo_id);
        }
    }
    for (const auto& c : cleared) {
        const RepoHandle sub{c.dir, repo.lock, repo.repo_id};
        auto status = run_git(sub, GitCall{"status", "--porcelain"});
        if (!status) return std::move(status).error();
        if (!trim_unicode(status->out).empty())
            return with_repo_id(invalid_argument_error(kUncommitted), repo.repo_id);
    }
    for (const auto& c : cleared) {
        // "deinit -f" empties the folder, ignored files included; the snapshot (of the submodule
        // as a worktree of its own, so that ignored files alone are kept too) goes into the
        // submodule's repository, which Git keeps in the superproject's Git folder. A repository of
        // its own in an ignored folder would go too, and no backup can hold its history: then
        // nothing is removed.
        const std::string worktree = c.dir.string();
        auto b = create_backup_snapshot(c.dir, kRemoveOp, std::nullopt, std::string_view(worktree), {},
                                        SnapshotWhen::Changed, NestedRepoRule{NestedRepos::Refuse, {}});
        if (!b) return with_repo_id(backup_failed_error(kRemoveOp, std::move(b).error()), repo.repo_id);
        if (b->nested_repo) {
            return with_repo_id(backup_failed_error(kRemoveOp, nested_repository_deleted_error(
                                                                   c.path + "/" + *b->nested_repo)),
                                repo.repo_id);
        }
    }
    GitArgs deinit{"submodule", "deinit", "-f"};
    deinit.path(path);
    if (auto r = run_git(repo, std::move(deinit)); !r) return std::move(r).error();
    GitArgs rm{"rm", "-f"};
    rm.path(path);
    if (auto r = run_git(repo, std::move(rm)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
