#include <exception>
#include <span>

#include "src/base/runtime.h"
#include "src/git/command/repo_command.h"
#include "src/git/process/git_folders.h"
#include "src/git/process/repo.h"
#include "src/lib/app.h"
#include "src/lib/command.h"
#include "src/lib/event_sink.h"
#include "src/watcher/ignore_rules.h"
#include "src/watcher/repo_watcher.h"
#include "src/watcher/watcher_manager.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr CommandRow kRows[] = {
    command<watcher_start>("watcher_start"),
    command<watcher_stop>("watcher_stop"),
};

// `path` without the components of `root`, when `root` is a prefix of it by whole components.
std::optional<fs::path> strip_root(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *r != *p) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest /= *p;
    return rest;
}

// The path below its root as the ignore rules see it (a Git folder's paths lie in ".git"); none
// outside every root or for a root itself.
std::optional<std::pair<fs::path, bool>> relative_in(const WatchRoots& roots, const fs::path& path) {
    for (const auto& root : roots.tree)
        if (auto rel = strip_root(root, path)) {
            if (rel->empty()) return std::nullopt;
            return std::pair{*rel, false};
        }
    for (const auto& root : roots.git)
        if (auto rel = strip_root(root, path)) {
            if (rel->empty()) return std::nullopt;
            return std::pair{fs::path(".git") / *rel, true};
        }
    return std::nullopt;
}

bool is_git_dir_name(const fs::path& rel) {
    return !rel.empty() && rel.begin()->native() == ".git";
}

}  // namespace

std::vector<fs::path> watch_roots(const fs::path& path) {
    std::vector<fs::path> roots;
    roots.reserve(2);
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (!ec) roots.push_back(std::move(canonical));
    bool same = false;
    for (const auto& r : roots) same = same || r == path;
    if (!same) roots.push_back(path);
    return roots;
}

WatchRoots repo_watch_roots(const fs::path& path) {
    WatchRoots roots{watch_roots(path), {}};
    std::error_code ec;
    if (!fs::is_regular_file(path / ".git", ec)) return roots;
    const auto folders = git_folders_of(path);
    if (!folders) return roots;
    for (const auto& dir : {folders->git_dir, folders->common_dir}) {
        auto c = fs::canonical(dir, ec);
        if (ec) continue;
        bool known = false;
        for (const auto& t : roots.tree) known = known || strip_root(t, c).has_value();
        for (const auto& g : roots.git)
            known = known || strip_root(g, c).has_value() || strip_root(c, g).has_value();
        if (!known) roots.git.push_back(std::move(c));
    }
    return roots;
}

std::optional<ChangeKind> classify_watch_event(const WatchRoots& roots, const fs::path& path) {
    auto rel = relative_in(roots, path);
    if (!rel || is_ignored_path(rel->first)) return std::nullopt;
    return is_git_dir_name(rel->first) ? ChangeKind::GitDir : ChangeKind::WorkTree;
}

std::optional<bool> batch_worktree_flag(const WatchRoots& roots, const TreeChanges& batch) {
    // Lost changes may have touched anything, and a repository no longer at its path is all
    // changed: the interface re-reads everything.
    if (batch.overflow || batch.gone) return true;
    std::optional<bool> worktree;
    for (const auto& p : batch.paths) {
        const auto kind = classify_watch_event(roots, p);
        if (!kind) continue;
        if (*kind == ChangeKind::WorkTree) return true;
        worktree = false;
    }
    return worktree;
}

RepoWatcher::RepoWatcher(std::unique_ptr<TreeWatcher> watcher, std::shared_ptr<EventSink> sink)
    : watcher_(std::move(watcher)), sink_(std::move(sink)) {}

RepoWatcher::~RepoWatcher() {
    sink_->close();
}

TextResult<std::unique_ptr<RepoWatcher>> start_repo_watcher(std::string repo_id, fs::path path,
                                                            WindowShell& shell) {
    auto roots = std::make_shared<const WatchRoots>(repo_watch_roots(path));
    auto sink = std::make_shared<EventSink>(shell);
    TreeWatcher::Options options;
    // Ignored folders get no watch at all: nothing in them could give an event.
    options.skip_folder = [roots](const fs::path& dir) {
        auto rel = relative_in(*roots, dir);
        return rel && is_ignored_path(rel->first);
    };
    auto watcher =
        TreeWatcher::create(std::move(options), [roots, sink, id = std::move(repo_id)](TreeChanges batch) {
            if (auto worktree = batch_worktree_flag(*roots, batch))
                sink->emit("repo_changed", encode(RepoChangedPayload{id, *worktree}));
        });
    if (!watcher) return ErrorText{"watcher start failed: " + watcher.error().text};
    // The folder as registered; the Git folders outside it as well.
    if (auto r = (*watcher)->watch(path); !r) return ErrorText{"watcher watch failed: " + r.error().text};
    for (const auto& g : roots->git)
        if (auto r = (*watcher)->watch(g); !r) return ErrorText{"watcher watch failed: " + r.error().text};
    if (auto r = (*watcher)->start(); !r) return ErrorText{"watcher start failed: " + r.error().text};
    return std::make_unique<RepoWatcher>(std::move(*watcher), std::move(sink));
}

TextResult<WatcherOkResponse> watcher_start(App& app, const WatcherRepoRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return ErrorText{error_json_text(std::move(repo).error())};
    auto& manager = app.state<WatcherManager>();
    // A watcher whose folder went (removed or moved away, perhaps made again since) watches nothing
    // at the path any more: it makes way for a new one, or for the reason none can start.
    std::unique_ptr<RepoWatcher> stale;
    {
        std::lock_guard lock(manager.mutex());
        auto it = manager.watchers().find(req.repo_id);
        if (it != manager.watchers().end()) {
            if (it->second->intact()) return WatcherOkResponse{true};
            stale = std::move(it->second);
            manager.watchers().erase(it);
        }
    }
    TextResult<std::unique_ptr<RepoWatcher>> started = ErrorText{};
    try {
        started = runtime::run_blocking([id = req.repo_id, path = repo->path, &shell = app.shell()] {
            return start_repo_watcher(id, path, shell);
        });
    } catch (...) {
        return ErrorText{"watcher start failed: " + runtime::describe_panic(std::current_exception())};
    }
    if (!started) return std::move(started).error();
    std::unique_ptr<RepoWatcher> redundant;
    {
        std::lock_guard lock(manager.mutex());
        auto& slot = manager.watchers()[req.repo_id];
        // Another start for the same id finished first: its watcher stays, this one stops.
        if (slot) {
            redundant = std::move(*started);
        } else {
            slot = std::move(*started);
        }
    }
    return WatcherOkResponse{true};
}

TextResult<WatcherOkResponse> watcher_stop(App& app, const WatcherRepoRequest& req) {
    app.state<WatcherManager>().stop({req.repo_id});
    return WatcherOkResponse{true};
}

WatcherManager::WatcherManager() = default;
WatcherManager::~WatcherManager() = default;

void WatcherManager::stop(const std::vector<std::string>& repo_ids) {
    std::lock_guard lock(mutex_);
    for (const auto& id : repo_ids) watchers_.erase(id);
}

std::span<const CommandRow> watcher_commands() {
    return kRows;
}

}  // namespace lb
