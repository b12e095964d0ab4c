#pragma once
// The registry of open repositories: each open folder has a random `repo_id` and one operation
// queue (queue.h). The interface names a repository only by its id; commands get a RepoHandle
// through their row's adapter (src/git/command/repo_command.h), which resolves it with resolve_repo.
//
// The open, close and activate commands work on the registry itself, holding the manager lock:
//
//   auto reg = manager.lock();                     // fails once the lock is broken
//   if (!reg) return ...error...;
//   RepoInfo info = register_repo(**reg, path);
//
// The manager lock is held only for a registry operation, never while waiting for a repository's
// queue or running Git.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/answers_repo.h"
#include "records/error.h"
#include "records/result.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo_handle.h"

namespace lb {

class WorkTreeMemo;  // work_tree_top.h

struct RepoEntry {
    std::filesystem::path path;  // as passed when registered, not canonicalised
    RepoLockPtr lock;
    // The folder's key in ids_by_path when it was registered. A link on `path` may be pointed at
    // another folder since: the id stands for the folder it was opened as, never for that one.
    std::string key;
    // Git's approval of the folder as its working tree's top, kept while its files stay the same.
    std::shared_ptr<WorkTreeMemo> work_tree;
};

// The maps; reached only through RepoManager::lock().
struct RepoRegistry {
    std::unordered_map<std::string, RepoEntry> entries;
    // Canonical folder path (generic form, no trailing separator) -> repo_id.
    std::unordered_map<std::string, std::string> ids_by_path;
    // Ids let go of because their path names another folder now, not yet handed to the manager's
    // on_drop (which the lock's release does).
    std::vector<std::string> dropped;
};

// The managed state: the registry behind a blocking mutex with a broken mark. The mark is set
// when a registry operation ends by an exception while holding the lock, and stays for the rest
// of the process.
class RepoManager {
  public:
    class Locked {
      public:
        Locked(Locked&&) noexcept = default;
        ~Locked();
        RepoRegistry& operator*() const { return *reg_; }
        RepoRegistry* operator->() const { return reg_; }

      private:
        friend class RepoManager;
        Locked(RepoManager& m, std::unique_lock<std::mutex> l);
        RepoManager* manager_;
        std::unique_lock<std::mutex> lock_;
        RepoRegistry* reg_;
        int uncaught_;
    };

    // Takes the manager lock; fails with io "poisoned lock: another task failed inside" once broken.
    Expected<Locked, GitCommandError> lock();
    bool poisoned() const;

    // What else ends with an id that the registry lets go of on its own, because the path it was
    // opened by names another folder now (the interface, told "unknown repo_id", forgets the id and
    // never stops what it started for it): called with those ids once the lock is released, never
    // while it is held. A closed repository's id is not among them. Set once, at start-up.
    void on_drop(std::function<void(const std::vector<std::string>&)> f);

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    RepoRegistry registry_;
    std::function<void(const std::vector<std::string>&)> on_drop_;
};

// A new version-4 UUID from the operating system's random source, lower-case, hyphenated: the
// identifiers the program hands out (open repositories, terminal sessions, Composer runs).
std::string new_random_id();
// The id of a repository being opened.
inline std::string new_repo_id() {
    return new_random_id();
}

// Canonical form (absolute, links resolved). invalid_path "failed to canonicalize path {}: {}".
Result<std::filesystem::path> canonical_repo_path(const std::filesystem::path& p);

// A new entry keeps `looked`, the look its opening took at the folder (check_work_tree_top), when
// given: its first command need not ask Git again what the opening asked.
RepoInfo register_repo(RepoRegistry& reg, std::filesystem::path path,
                       std::shared_ptr<WorkTreeMemo> looked = nullptr);
Result<void> unregister_repo(RepoRegistry& reg, std::string_view repo_id);
// The entry, valid while the caller holds the manager lock. repo_not_found "unknown repo_id: {}".
Result<const RepoEntry*> lookup_repo(const RepoRegistry& reg, std::string_view repo_id);
// The entry of `repo_id` (a copy), taken under the manager lock and checked outside it: an entry
// whose path now names another folder than the one it was registered as is dropped and answered
// as unknown. A path that names nothing any more (a deleted folder) passes: Git then fails on it.
Result<RepoEntry> current_repo_entry(RepoManager& manager, std::string_view repo_id);
Result<RepoInfo> repo_info_by_id(const RepoRegistry& reg, std::string_view repo_id);
RepoInfo repo_info_for(std::string repo_id, const std::filesystem::path& path);

// Looks the id up under the manager lock and releases it before returning. Commands look it up in
// the application's managed RepoManager with resolve_repo(App&, ...) (src/git/command/repo_command.h).
// The folder must still be the top of Git's working tree there (check_work_tree_top): one whose
// files have changed since it was opened so that Git works on another folder is refused with
// not_a_git_repo and the id, before a command looks at it or Git runs for it. The handle carries
// the folders that look approved, where a "core.worktree" value leads to the folder.
Result<RepoHandle> resolve_repo(RepoManager& manager, std::string_view repo_id);

// The handle without that look: for taking a call's place in its repository's queue, which reaches
// nothing of the folder; the call itself resolves the id.
Result<RepoHandle> registered_handle(RepoManager& manager, std::string_view repo_id);

// Takes the look of resolve_repo again for a handle it gave, at the start of the call's turn in the
// queue: the folder's files may have changed while the call waited. The handle then carries what
// this look approved. A handle made otherwise passes unchanged.
Result<void> check_work_tree_top_again(RepoHandle& repo);

}  // namespace lb
