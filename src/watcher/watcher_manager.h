#pragma once
// The repository change watchers, by repo_id: one watcher per repository, serving every window.
// Registered empty at start. The lock guards the map only: it is held for a look-up, an insertion or
// a removal, never while a watcher is built.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lb {

class RepoWatcher;

class WatcherManager {
  public:
    WatcherManager();
    ~WatcherManager();

    std::mutex& mutex() { return mutex_; }
    // Reached under mutex().
    std::unordered_map<std::string, std::unique_ptr<RepoWatcher>>& watchers() { return watchers_; }

    // Stops the watchers of `repo_ids`, as watcher_stop does each: for ids the repository registry
    // let go of, whose watchers nothing else would ever stop (RepoManager::on_drop).
    void stop(const std::vector<std::string>& repo_ids);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<RepoWatcher>> watchers_;
};

}  // namespace lb
