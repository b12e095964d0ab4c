#pragma once
// The repository change watchers, by repo_id. Registered empty at start; the watcher commands
// fill it (not built yet).
#include <mutex>

namespace lb {

class WatcherManager {
  public:
    std::mutex& mutex() { return mutex_; }

  private:
    std::mutex mutex_;
};

}  // namespace lb
