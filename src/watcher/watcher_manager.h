#pragma once
// The repository change watchers, by repo_id: one watcher per repository, serving every window.
// Registered empty at start. The lock guards the map only: it is held for a look-up, an insertion or
// a removal, never while a watcher is built.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lb {

class RepoWatcher;

class WatcherManager {
  public:
    WatcherManager();
    ~WatcherManager();

    std::mutex& mutex() { return mutex_; }
    // Reached under mutex().
    std::unordered_map<std::string, std::unique_ptr<RepoWatcher>>& watchers() { return watchers_; }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<RepoWatcher>> watchers_;
};

}  // namespace lb
