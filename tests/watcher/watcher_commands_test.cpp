// The change watcher through the dispatcher, on a temporary repository. Each test ends its changes
// with a write of .git/index alone: that change's event (worktree false) comes after every event of
// what was done before it, so the whole list of events can be compared without waiting for silence.
#include <algorithm>
#include <fstream>

#include "src/platform/linux/tree_watcher.h"
#include "src/watcher/repo_watcher.h"
#include "src/watcher/watcher_manager.h"
#include "tests/support/repo_session.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;

struct Watched {
    RepoSession s;

    Watched() {
        s.repo.commit_file("README.md", "hello\n", "first");
        EXPECT_TRUE(s.ok("watcher_start")["ok"] == true);
    }
    ~Watched() { (void)s.call("watcher_stop"); }

    // The `worktree` flags of this repository's events so far.
    std::vector<bool> flags() {
        std::vector<bool> out;
        for (const auto& [name, payload] : s.host.shell().recorded_events()) {
            if (name != "repo_changed") continue;
            auto p = nlohmann::json::parse(payload);
            if (p["repo_id"] == s.repo_id) out.push_back(p["worktree"].get<bool>());
        }
        return out;
    }
    // Waits for the event count to reach `n`.
    bool wait_events(std::size_t n) {
        return pump_until(s.host, [&] { return flags().size() >= n; });
    }
    void write(const std::string& rel, const std::string& text = "x\n") {
        fs::create_directories((s.repo.path() / rel).parent_path());
        std::ofstream(s.repo.path() / rel) << text;
    }
    // Rewrites .git/index with its own bytes and waits for its event, the last of the list. When
    // it shared a batch with earlier changes (worktree true), it is written again.
    std::vector<bool> after_index_write() {
        const auto index = s.repo.path() / ".git" / "index";
        std::string bytes;
        {
            std::ifstream in(index, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (int i = 0; i < 20; ++i) {
            const auto before = flags().size();
            std::ofstream(index, std::ios::binary) << bytes;
            if (!wait_events(before + 1) || !flags().back()) break;
        }
        return flags();
    }
};

TEST(Watcher, WorkTreeAndGitFolderChangesGiveOneEventEach) {
    Watched w;
    // One path: a new folder and its file would be two paths, which may settle a tick apart.
    w.write("main.c");
    ASSERT_TRUE(w.wait_events(1));
    EXPECT_EQ(w.after_index_write(), (std::vector<bool>{true, false}));
    // One batch holding a Git folder change and a working-tree change is one event, worktree true.
    w.write("README.md", "changed\n");
    w.write(".git/HEAD", "ref: refs/heads/main\n");
    ASSERT_TRUE(w.wait_events(3));
    EXPECT_EQ(w.after_index_write().back(), false);
    EXPECT_EQ(w.flags()[2], true);
}

TEST(Watcher, ReadsAndIgnoredFoldersGiveNothing) {
    Watched w;
    // Reads, Git's own status run, and folders and writes that the ignore rules drop.
    std::string text;
    std::ifstream(w.s.repo.path() / "README.md") >> text;
    (void)w.s.ok("git_status");
    w.write("node_modules/x/index.js");
    w.write(".git/objects/ab/cdef");
    w.write("build/out.o");
    w.write("target");
    EXPECT_EQ(w.after_index_write(), std::vector<bool>{false});
}

TEST(Watcher, FoldersMadeAfterTheStartAreWatched) {
    Watched w;
    fs::create_directories(w.s.repo.path() / "a" / "b" / "c");
    // Three new folders are three paths, which may settle in more than one batch.
    auto made = w.after_index_write();
    ASSERT_GE(made.size(), 2u);
    made.pop_back();
    EXPECT_EQ(made, std::vector<bool>(made.size(), true));
    const auto file_event = w.flags().size();
    w.write("a/b/c/new.txt");
    ASSERT_TRUE(w.wait_events(file_event + 1));
    EXPECT_EQ(w.flags()[file_event], true);
    // Moved into an ignored folder, it is no longer seen.
    fs::create_directories(w.s.repo.path() / "node_modules");
    fs::rename(w.s.repo.path() / "a", w.s.repo.path() / "node_modules" / "a");
    ASSERT_TRUE(w.wait_events(file_event + 2));
    // The move may settle in more than one batch: the index's own event marks the end of them all.
    const auto before = w.after_index_write().size();
    w.write("node_modules/a/b/c/later.txt");
    const auto all = w.after_index_write();
    EXPECT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), false);
}

TEST(Watcher, ABurstOfWritesGivesFewEvents) {
    Watched w;
    for (int i = 0; i < 2000; ++i) w.write("burst/f" + std::to_string(i) + ".txt", std::to_string(i));
    const auto all = w.after_index_write();
    ASSERT_GE(all.size(), 2u);
    // Settled batches, never one event per file (the index's own writes are the false ones).
    EXPECT_LT(all.size(), 100u);
    EXPECT_EQ(all.front(), true);
    EXPECT_EQ(all.back(), false);
}

TEST(Watcher, LostChangesCountAsWorkTreeChanges) {
    Watched w;
    tree_watcher_inject_overflow();
    ASSERT_TRUE(w.wait_events(1));
    EXPECT_EQ(w.flags(), std::vector<bool>{true});
}

TEST(Watcher, StartsOncePerRepositoryAndStops) {
    Watched w;
    auto& manager = w.s.host.app().state<WatcherManager>();
    const auto watches = tree_watcher_total_watches();
    EXPECT_EQ(w.s.ok("watcher_start")["ok"], true);
    {
        std::lock_guard lock(manager.mutex());
        EXPECT_EQ(manager.watchers().size(), 1u);
    }
    EXPECT_EQ(tree_watcher_total_watches(), watches);
    // One watcher: one event for a change.
    w.write("x.txt");
    EXPECT_EQ(w.after_index_write(), (std::vector<bool>{true, false}));

    EXPECT_EQ(w.s.ok("watcher_stop")["ok"], true);
    EXPECT_EQ(w.s.ok("watcher_stop")["ok"], true);
    EXPECT_EQ(w.s.ok("watcher_stop", {{"repo_id", "never-opened"}})["ok"], true);
    std::lock_guard lock(manager.mutex());
    EXPECT_TRUE(manager.watchers().empty());
}

// A watcher watches the path it was started with: when the repository's folder moves away or goes,
// the interface is told once (it re-reads and finds the repository gone), and nothing of the folder
// is watched any more, so changes in the moved folder are never taken for the repository's.
TEST(Watcher, AFolderMovedAwayOrRemovedIsToldAndNoLongerFollowed) {
    for (const bool removed : {false, true}) {
        Watched w;
        auto& manager = w.s.host.app().state<WatcherManager>();
        const RepoWatcher* watcher = nullptr;
        {
            std::lock_guard lock(manager.mutex());
            watcher = manager.watchers().at(w.s.repo_id).get();
        }
        ASSERT_GT(watcher->watch_count(), 0u);
        const fs::path path = w.s.repo.path();
        const fs::path moved = path.string() + "-moved";
        if (removed) {
            fs::remove_all(path);
        } else {
            fs::rename(path, moved);
        }
        ASSERT_TRUE(w.wait_events(1)) << removed;
        EXPECT_EQ(w.flags().back(), true);
        EXPECT_TRUE(pump_until(w.s.host, [&] { return watcher->watch_count() == 0; })) << removed;
        if (!removed) {
            std::ofstream(moved / "later.txt") << "x\n";
            fs::rename(moved, path);
        } else {
            fs::create_directories(path);
        }
    }
}

// How many events the repository `id` has had, each of which must be one of the path's going (they
// tell of everything changed: worktree true).
std::size_t gone_events(HeadlessHost& host, const std::string& id) {
    std::size_t n = 0;
    for (const auto& [name, payload] : host.shell().recorded_events())
        if (name == "repo_changed" && nlohmann::json::parse(payload)["repo_id"] == id) {
            EXPECT_EQ(nlohmann::json::parse(payload)["worktree"], true);
            ++n;
        }
    return n;
}

// Starts the repository's watcher and gives it, for a look at what it watches; none where the start
// failed.
const RepoWatcher* started_watcher(HeadlessHost& host, const std::string& id) {
    auto r = host.call("watcher_start", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
    EXPECT_TRUE(r.ok) << r.value;
    if (!r.ok) return nullptr;
    auto& manager = host.app().state<WatcherManager>();
    std::lock_guard lock(manager.mutex());
    return manager.watchers().at(id).get();
}

// The same when a folder above the repository's moves: the path no longer leads to it.
TEST(Watcher, AFolderAboveMovedAwayIsToldAndTheRepositoryNoLongerFollowed) {
    RepoSession s;
    TempDir dir;
    const auto repo = dir.path() / "outer" / "repo";
    fs::create_directories(repo);
    run(repo, {"git", "init", "-q"});
    const std::string id = register_repo_in(s.host, repo);
    const RepoWatcher* watcher = started_watcher(s.host, id);
    ASSERT_NE(watcher, nullptr);
    // A neighbour of the folder above comes and goes: nothing of the repository's path changed.
    fs::create_directories(dir.path() / "other");
    fs::rename(dir.path() / "other", dir.path() / "other2");
    fs::rename(dir.path() / "outer", dir.path() / "moved");
    auto events = [&] { return gone_events(s.host, id); };
    ASSERT_TRUE(pump_until(s.host, [&] { return events() >= 1; }));
    EXPECT_TRUE(pump_until(s.host, [&] { return watcher->watch_count() == 0; }));
    std::ofstream(dir.path() / "moved" / "repo" / "later.txt") << "x\n";
    (void)s.host.call("watcher_stop", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
}

// A repository opened through a link ("current" naming "v1"): a link put over it by a rename (as
// `ln -sfn v2 current` does) is the path's going, as its removal is. The interface is told, and
// nothing of v1 is watched any more, so its changes are never taken for the repository's.
TEST(Watcher, ALinkRenamedOverTheWatchedPathIsItsGoing) {
    RepoSession s;
    TempDir dir;
    for (const char* v : {"v1", "v2"}) {
        fs::create_directories(dir.path() / v);
        run(dir.path() / v, {"git", "init", "-q"});
    }
    const auto current = dir.path() / "current";
    fs::create_symlink("v1", current);
    const std::string id = register_repo_in(s.host, current);
    const RepoWatcher* watcher = started_watcher(s.host, id);
    ASSERT_NE(watcher, nullptr);
    ASSERT_GT(watcher->watch_count(), 0u);
    auto events = [&] { return gone_events(s.host, id); };
    fs::create_symlink("v2", dir.path() / "current.new");
    fs::rename(dir.path() / "current.new", current);
    EXPECT_TRUE(pump_until(s.host, [&] { return events() >= 1; }));
    EXPECT_TRUE(pump_until(s.host, [&] { return watcher->watch_count() == 0; }));
    EXPECT_FALSE(watcher->intact());
    (void)s.host.call("watcher_stop", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
}

// The inotify instances this process holds.
std::size_t inotify_instances() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(e.path(), link_ec).string() == "anon_inode:inotify") ++n;
    }
    return n;
}

// When the registry lets go of an id (the path it was opened by names another folder now), the
// id's watcher stops with it: its inotify instance and its thread end, though the interface, told
// the id is unknown, never stops it. The registry lets go on a command for the id, and on an opening
// of the folder the id was opened as, once the link it was opened through names another one.
TEST(Watcher, AWatcherEndsWithTheIdTheRegistryDrops) {
    RepoSession s;
    TempDir dir;
    const auto other = dir.path() / "other";
    fs::create_directories(other);
    run(other, {"git", "init", "-q"});
    const auto before = inotify_instances();
    auto& manager = s.host.app().state<WatcherManager>();
    for (int cycle = 0; cycle < 12; ++cycle) {
        const bool by_opening = cycle % 2 == 1;
        SCOPED_TRACE(std::to_string(cycle) + (by_opening ? ", by an opening" : ", by a command"));
        const auto folder = dir.path() / ("repo" + std::to_string(cycle));
        fs::create_directories(folder);
        run(folder, {"git", "init", "-q"});
        const auto path = dir.path() / "current";
        if (by_opening) fs::create_symlink(folder, path);
        const std::string id = register_repo_in(s.host, by_opening ? path : folder);
        auto r = s.host.call("watcher_start", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
        ASSERT_TRUE(r.ok) << r.value;
        if (by_opening) {
            fs::create_symlink(other, dir.path() / "current.new");
            fs::rename(dir.path() / "current.new", path);
            EXPECT_NE(register_repo_in(s.host, folder), id);
            fs::remove(path);
        } else {
            // The folder becomes a link to another repository's.
            fs::rename(folder, folder.string() + "-old");
            fs::create_symlink(other, folder);
            const auto status = s.host.call("git_status", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
            EXPECT_NE(status.value.find("unknown repo_id"), std::string::npos) << status.value;
        }
        std::lock_guard lock(manager.mutex());
        EXPECT_EQ(manager.watchers().count(id), 0u);
    }
    EXPECT_TRUE(pump_until(s.host, [&] { return inotify_instances() <= before; }))
        << inotify_instances() << " inotify instances, " << before << " before";
}

// A start on a repository whose folder went (removed, or moved away) and was made again at its
// path watches the folder now there, whether or not the old watcher has heard of the going yet;
// a start while no folder is there is refused, and keeps nothing.
TEST(Watcher, AStartAfterTheFolderWentWatchesTheFolderNowThere) {
    struct Case {
        const char* name;
        bool moved;
        bool told;  // the old watcher's event has come before the folder is made again
    };
    const Case cases[] = {
        {"removed", false, true},
        {"moved away", true, true},
        {"removed, the start before the old watcher hears of it", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        auto& manager = w.s.host.app().state<WatcherManager>();
        const fs::path path = w.s.repo.path();
        if (c.moved) {
            fs::rename(path, path.string() + "-moved");
        } else {
            fs::remove_all(path);
        }
        if (c.told) {
            ASSERT_TRUE(w.wait_events(1));
            EXPECT_EQ(w.s.call("watcher_start").value,
                      "watcher watch failed: No such file or directory (os error 2)");
            std::lock_guard lock(manager.mutex());
            EXPECT_TRUE(manager.watchers().empty());
        }
        fs::create_directories(path);
        run(path, {"git", "init", "-q"});
        EXPECT_EQ(w.s.ok("watcher_start")["ok"], true);
        {
            std::lock_guard lock(manager.mutex());
            ASSERT_EQ(manager.watchers().size(), 1u);
            EXPECT_GT(manager.watchers().at(w.s.repo_id)->watch_count(), 0u);
        }
        const auto before = w.flags().size();
        w.write("after.txt");
        EXPECT_TRUE(pump_until(w.s.host, [&] {
            const auto f = w.flags();
            return std::find(f.begin() + static_cast<std::ptrdiff_t>(before), f.end(), true) != f.end();
        }));
        // The new watcher is kept: another start leaves it as it is.
        const RepoWatcher* kept = nullptr;
        {
            std::lock_guard lock(manager.mutex());
            kept = manager.watchers().at(w.s.repo_id).get();
        }
        EXPECT_EQ(w.s.ok("watcher_start")["ok"], true);
        std::lock_guard lock(manager.mutex());
        EXPECT_EQ(manager.watchers().at(w.s.repo_id).get(), kept);
        if (c.moved) fs::remove_all(path.string() + "-moved");
    }
}

TEST(Watcher, StartFailures) {
    RepoSession s;
    expect_error(s.call("watcher_start", {{"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});

    // The watch limit: nothing of the partial watch set is left, and nothing is stored.
    fs::create_directories(s.repo.path() / "a" / "b" / "c" / "d");
    const auto before = tree_watcher_total_watches();
    tree_watcher_limit_watches(before + 3);
    auto r = s.call("watcher_start");
    tree_watcher_limit_watches(std::nullopt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "watcher watch failed: No space left on device (os error 28)");
    EXPECT_EQ(tree_watcher_total_watches(), before);
    {
        auto& manager = s.host.app().state<WatcherManager>();
        std::lock_guard lock(manager.mutex());
        EXPECT_TRUE(manager.watchers().empty());
    }

    fs::remove_all(s.repo.path());
    r = s.call("watcher_start");
    EXPECT_EQ(r.value, "watcher watch failed: No such file or directory (os error 2)");
}

TEST(Watcher, ALinkedWorkTreeSeesItsOwnGitFolder) {
    RepoSession main_repo;
    main_repo.repo.commit_file("a.txt", "a\n", "first");
    TempDir dir;
    const auto wt = dir.path() / "wt";
    main_repo.repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
    const std::string id = register_repo_in(main_repo.host, wt);
    auto r = main_repo.host.call("watcher_start", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
    ASSERT_TRUE(r.ok) << r.value;
    // The work tree's HEAD lives in the main repository's .git/worktrees/wt.
    run(wt, {"git", "symbolic-ref", "HEAD", "refs/heads/other"});
    std::vector<bool> got;
    ASSERT_TRUE(pump_until(main_repo.host, [&] {
        got.clear();
        for (const auto& [name, payload] : main_repo.host.shell().recorded_events()) {
            auto p = nlohmann::json::parse(payload);
            if (name == "repo_changed" && p["repo_id"] == id) got.push_back(p["worktree"].get<bool>());
        }
        return !got.empty();
    }));
    EXPECT_EQ(got, std::vector<bool>{false});
    (void)main_repo.host.call("watcher_stop", nlohmann::json{{"req", {{"repo_id", id}}}}.dump());
}

}  // namespace
}  // namespace lb::test
