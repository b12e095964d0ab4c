#pragma once
// The change watcher of one repository and the watcher commands. A settled batch of changes gives
// at most one "repo_changed" {repo_id, worktree}: `worktree` is true when any relevant path lies
// outside the Git folder (or changes were lost), false when all lie inside it. Rows:
// watcher_commands.cpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/events.h"
#include "records/requests_watcher.h"
#include "records/result.h"
#include "src/platform/linux/tree_watcher.h"

namespace lb {

class App;
class EventSink;
class WindowShell;

enum class ChangeKind { GitDir, WorkTree };

// Where a repository's changes are seen: its folder (canonical form first, then as registered when
// that differs) and, where ".git" is a file (a linked work tree, a submodule), the Git folders it
// names, whose paths count as lying in ".git".
struct WatchRoots {
    std::vector<std::filesystem::path> tree;
    std::vector<std::filesystem::path> git;
};

std::vector<std::filesystem::path> watch_roots(const std::filesystem::path& path);
WatchRoots repo_watch_roots(const std::filesystem::path& path);

// The kind of one changed path: none for a path outside every root, the root itself, or an
// ignored path.
std::optional<ChangeKind> classify_watch_event(const WatchRoots& roots, const std::filesystem::path& path);
// What one batch emits: nothing, or the `worktree` flag.
std::optional<bool> batch_worktree_flag(const WatchRoots& roots, const TreeChanges& batch);

class RepoWatcher {
  public:
    RepoWatcher(std::unique_ptr<TreeWatcher> watcher, std::shared_ptr<EventSink> sink);
    // Stops the watcher without waiting for its thread.
    ~RepoWatcher();
    std::size_t watch_count() const { return watcher_->watch_count(); }
    // Whether it still watches the folders at the paths it was started on (TreeWatcher::intact).
    bool intact() const { return watcher_->intact(); }

  private:
    std::unique_ptr<TreeWatcher> watcher_;
    std::shared_ptr<EventSink> sink_;
};

// "watcher start failed: {}", "watcher watch failed: {}".
TextResult<std::unique_ptr<RepoWatcher>> start_repo_watcher(std::string repo_id, std::filesystem::path path,
                                                            WindowShell& shell);

TextResult<WatcherOkResponse> watcher_start(App& app, const WatcherRepoRequest& req);
TextResult<WatcherOkResponse> watcher_stop(App& app, const WatcherRepoRequest& req);

}  // namespace lb
