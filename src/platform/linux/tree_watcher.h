#pragma once
// A debounced watch of folder trees on inotify. inotify watches single folders, so every folder of
// a tree gets a watch of its own, added as folders appear (a new folder is then read once, so that
// what was made in it before its watch is not missed) and dropped as they go. Links are not
// followed. Only changes are asked for (no reads or opens), so reading the tree never triggers it.
//
// A watch follows the path it was given, not the folder that was there: when the folder at a watched
// path moves away or goes, or something is renamed over it (a link put in a link's place), or the
// same happens to a folder above it, nothing of that folder is watched any more and a batch with
// `gone` set tells it.
//
// Each change is held back for `settle` and handed over, with the other changes whose time is up,
// once per `tick`, on the watcher's own thread. A queue overflow (changes were lost) is handed over
// as a batch with `overflow` set. Dropping the watcher stops it without waiting: its thread ends at
// its next wake-up, and a batch it was already handing over still arrives.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/result.h"

namespace lb {

struct TreeChanges {
    std::vector<std::filesystem::path> paths;  // each changed path once, in the order first seen
    bool overflow = false;
    bool gone = false;  // a watched path no longer leads to the folder that was watched
};

class TreeWatcher {
  public:
    struct Options {
        std::chrono::milliseconds settle{800};
        std::chrono::milliseconds tick{200};
        // Folders (full paths) that get no watch; nothing below them is seen.
        std::function<bool(const std::filesystem::path&)> skip_folder;
    };
    using Callback = std::function<void(TreeChanges)>;

    // Sets up the notification; the system's text when it cannot.
    static TextResult<std::unique_ptr<TreeWatcher>> create(Options options, Callback callback);
    ~TreeWatcher();
    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;

    // Watches the tree under `root`. On failure (the folder is gone, the system's watch limit) the
    // system's text, and no watch of this call is left. Call before start.
    TextResult<void> watch(const std::filesystem::path& root);
    // Starts the thread; the system's text when no thread can be made.
    TextResult<void> start();

    // How many folders are watched.
    std::size_t watch_count() const;
    // Whether every path given to `watch` still leads to the folder that is watched there: false once
    // one has gone or moved away, or another folder stands at its path (whether or not the watcher
    // has heard of it yet).
    bool intact() const;

    struct State;

  private:
    explicit TreeWatcher(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

// For tests: a process-wide limit on the watches of all watchers, reached like the system's own
// (ENOSPC); nothing lifts it.
void tree_watcher_limit_watches(std::optional<std::size_t> limit);
// For tests: the watches all watchers hold.
std::size_t tree_watcher_total_watches();
// For tests: every running watcher reports one queue overflow, as if the system had lost changes.
void tree_watcher_inject_overflow();

}  // namespace lb
