#include "src/platform/linux/tree_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace lb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder above a watched path: only its entries going away or being replaced matter (a rename
// over an entry, as `ln -sfn` puts a new link in an old one's place, tells of the new one alone),
// and only to that path. Added to whatever a tree watch of the same folder asks for, never in its
// place.
constexpr std::uint32_t kAboveMask = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_MASK_ADD;

std::mutex g_limit_mutex;
std::optional<std::size_t> g_limit;
std::size_t g_watches = 0;  // watches of all watchers, counted against g_limit
std::atomic<std::uint64_t> g_overflow_generation{0};

}  // namespace

void tree_watcher_limit_watches(std::optional<std::size_t> limit) {
    std::lock_guard lock(g_limit_mutex);
    g_limit = limit;
}

std::size_t tree_watcher_total_watches() {
    std::lock_guard lock(g_limit_mutex);
    return g_watches;
}

void tree_watcher_inject_overflow() {
    g_overflow_generation.fetch_add(1);
}

struct TreeWatcher::State {
    State(int inotify, int stop, Options o, Callback c)
        : fd(inotify),
          stop_fd(stop),
          options(std::move(o)),
          callback(std::move(c)),
          overflow_seen(g_overflow_generation.load()) {}
    ~State() {
        uncount();
        ::close(fd);
        ::close(stop_fd);
    }

    // The watches stop counting against the limit once the watcher is dropped, not when its thread
    // gets round to ending.
    void uncount() {
        std::lock_guard lock(mutex);
        if (!counted) return;
        counted = false;
        std::lock_guard l2(g_limit_mutex);
        g_watches -= by_wd.size();
    }

    const int fd;
    const int stop_fd;
    const Options options;
    const Callback callback;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // the watch maps and `counted`
    bool counted = true;
    std::unordered_map<int, fs::path> by_wd;
    std::map<std::string, int> by_path;
    // The watched paths, by the watch of their own folder.
    std::unordered_map<int, fs::path> roots;
    // The folders above each watched path: the entry on the way (its name) and the path it leads to.
    std::unordered_multimap<int, std::pair<std::string, fs::path>> above;
    // Each watched path with the folder it led to when its watch began.
    struct Identity {
        fs::path path;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Identity> identities;

    // Changes held back: first-seen order, each path once.
    std::deque<std::pair<fs::path, Clock::time_point>> pending;
    std::unordered_set<std::string> pending_set;
    std::optional<Clock::time_point> overflow_at;
    std::optional<Clock::time_point> gone_at;
    std::uint64_t overflow_seen;

    // Adds one watch; 0 or the error number.
    int add_watch(const fs::path& dir, bool follow) {
        {
            std::lock_guard lock(g_limit_mutex);
            if (g_limit && g_watches >= *g_limit) return ENOSPC;
        }
        const int wd = ::inotify_add_watch(fd, dir.c_str(), kMask | (follow ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) return errno;
        std::lock_guard lock(mutex);
        if (by_wd.emplace(wd, dir).second) {
            if (counted) {
                std::lock_guard l2(g_limit_mutex);
                ++g_watches;
            }
        } else {
            by_path.erase(by_wd[wd].string());
            by_wd[wd] = dir;
        }
        by_path[dir.string()] = wd;
        return 0;
    }

    void remove_watch(int wd) {
        std::lock_guard lock(mutex);
        roots.erase(wd);
        auto it = by_wd.find(wd);
        if (it == by_wd.end()) return;
        by_path.erase(it->second.string());
        by_wd.erase(it);
        if (counted) {
            std::lock_guard l2(g_limit_mutex);
            --g_watches;
        }
    }

    // Drops the watches of `dir` and every folder below it (it moved away or went).
    void remove_tree(const fs::path& dir) {
        std::vector<int> wds;
        {
            std::lock_guard lock(mutex);
            const std::string key = dir.string();
            if (auto it = by_path.find(key); it != by_path.end()) wds.push_back(it->second);
            for (auto it = by_path.lower_bound(key + "/");
                 it != by_path.end() && it->first.starts_with(key + "/"); ++it)
                wds.push_back(it->second);
        }
        for (int wd : wds) {
            ::inotify_rm_watch(fd, wd);
            remove_watch(wd);
        }
    }

    // Watches `top` and the folders below it. `report`: what is found there is a change (a folder
    // that appeared after the start). On a failure with `undo`, this call's watches are dropped.
    int add_tree(const fs::path& top, bool is_root, bool report, bool undo) {
        std::vector<fs::path> stack{top};
        std::vector<fs::path> added;
        while (!stack.empty()) {
            fs::path dir = std::move(stack.back());
            stack.pop_back();
            if (int e = add_watch(dir, is_root && dir == top); e != 0) {
                if (!undo) continue;
                for (const auto& d : added) remove_tree(d);
                return e;
            }
            added.push_back(dir);
            DIR* d = ::opendir(dir.c_str());
            if (!d) continue;
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                fs::path child = dir / e->d_name;
                bool is_dir = e->d_type == DT_DIR;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (report) note(child, Clock::now());
                if (is_dir && !(options.skip_folder && options.skip_folder(child)))
                    stack.push_back(std::move(child));
            }
            ::closedir(d);
        }
        return 0;
    }

    // Watches `root` as a path: its own folder's going and each folder above it.
    void watch_path(const fs::path& root) {
        std::lock_guard lock(mutex);
        if (auto it = by_path.find(root.string()); it != by_path.end()) roots[it->second] = root;
        fs::path below = root.has_filename() ? root : root.parent_path();
        for (fs::path dir = below.parent_path(); !below.filename().empty();
             below = dir, dir = dir.parent_path()) {
            const int wd = ::inotify_add_watch(fd, dir.c_str(), kAboveMask);
            // A folder above that cannot be watched (not readable) is passed over.
            if (wd >= 0) above.emplace(wd, std::pair{below.filename().string(), root});
            if (dir == below) break;
        }
    }

    // The folder at `root` is no longer at its path: none of it is watched any more, and that is told.
    void lose(const fs::path& root, Clock::time_point now) {
        remove_tree(root);
        if (!gone_at) gone_at = now;
    }

    void note(fs::path path, Clock::time_point now) {
        if (!pending_set.insert(path.string()).second) return;
        pending.emplace_back(std::move(path), now);
    }

    void read_events() {
        alignas(inotify_event) char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;  // EAGAIN: all read
            }
            const auto now = Clock::now();
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                handle(*ev, now);
            }
        }
    }

    void handle(const inotify_event& ev, Clock::time_point now) {
        if (ev.mask & IN_Q_OVERFLOW) {
            if (!overflow_at) overflow_at = now;
            return;
        }
        fs::path dir;
        std::optional<fs::path> lost, root;
        bool in_tree = false;
        {
            std::lock_guard lock(mutex);
            if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE) && ev.len > 0) {
                auto [from, to] = above.equal_range(ev.wd);
                for (auto it = from; it != to; ++it)
                    if (it->second.first == ev.name) lost = it->second.second;
            }
            if (ev.mask & IN_IGNORED) above.erase(ev.wd);
            if (auto r = roots.find(ev.wd); r != roots.end()) root = r->second;
            auto it = by_wd.find(ev.wd);
            in_tree = it != by_wd.end();
            if (in_tree) dir = it->second;
        }
        if (lost) lose(*lost, now);
        if (!in_tree) return;
        if (ev.mask & IN_IGNORED) {
            if (root) lose(*root, now);
            remove_watch(ev.wd);
            return;
        }
        if (root && (ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF))) {
            lose(*root, now);
            return;
        }
        fs::path path = ev.len > 0 && ev.name[0] ? dir / ev.name : dir;
        if (ev.mask & IN_ISDIR) {
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
                if (!(options.skip_folder && options.skip_folder(path))) add_tree(path, false, true, false);
            } else if (ev.mask & IN_MOVED_FROM) {
                remove_tree(path);
            }
        }
        note(std::move(path), now);
    }

    // The changes whose time is up, and an overflow whose time is up.
    std::optional<TreeChanges> due(Clock::time_point now) {
        TreeChanges out;
        while (!pending.empty() && pending.front().second + options.settle <= now) {
            pending_set.erase(pending.front().first.string());
            out.paths.push_back(std::move(pending.front().first));
            pending.pop_front();
        }
        if (overflow_at && *overflow_at + options.settle <= now) {
            out.overflow = true;
            overflow_at.reset();
        }
        if (gone_at && *gone_at + options.settle <= now) {
            out.gone = true;
            gone_at.reset();
        }
        if (out.paths.empty() && !out.overflow && !out.gone) return std::nullopt;
        return out;
    }

    void run() {
        auto next_tick = Clock::now() + options.tick;
        while (!stopping.load()) {
            const auto now = Clock::now();
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            const int r = ::poll(fds, 2, wait > 0 ? static_cast<int>(wait) + 1 : 0);
            if (r < 0 && errno != EINTR) return;
            if (stopping.load()) return;
            if (r > 0 && (fds[0].revents & POLLIN)) read_events();
            const auto t = Clock::now();
            if (t < next_tick) continue;
            next_tick = t + options.tick;
            if (const auto gen = g_overflow_generation.load(); gen != overflow_seen) {
                overflow_seen = gen;
                if (!overflow_at) overflow_at = t;
            }
            if (auto batch = due(t)) callback(std::move(*batch));
        }
    }
};

TextResult<std::unique_ptr<TreeWatcher>> TreeWatcher::create(Options options, Callback callback) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
        const int e = errno;
        ::close(fd);
        return os_error(e);
    }
    return std::unique_ptr<TreeWatcher>(
        new TreeWatcher(std::make_shared<State>(fd, stop, std::move(options), std::move(callback))));
}

TreeWatcher::~TreeWatcher() {
    state_->stopping.store(true);
    state_->uncount();
    const std::uint64_t one = 1;
    (void)!::write(state_->stop_fd, &one, sizeof one);
}

TextResult<void> TreeWatcher::watch(const fs::path& root) {
    // Taken before the watch: a folder put in its place meanwhile only makes the watch look lost.
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return os_error(errno);
    if (int e = state_->add_tree(root, true, false, true); e != 0) return os_error(e);
    state_->watch_path(root);
    std::lock_guard lock(state_->mutex);
    state_->identities.push_back({root, st.st_dev, st.st_ino});
    return {};
}

TextResult<void> TreeWatcher::start() {
    try {
        std::thread([s = state_] {
            ::pthread_setname_np(::pthread_self(), "repo-watcher");
            s->run();
        }).detach();
    } catch (const std::system_error& e) {
        return ErrorText{os_error_text(e.code())};
    }
    return {};
}

std::size_t TreeWatcher::watch_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->by_wd.size();
}

bool TreeWatcher::intact() const {
    std::lock_guard lock(state_->mutex);
    for (const auto& id : state_->identities) {
        bool watched = false;
        for (const auto& [wd, root] : state_->roots) watched = watched || root == id.path;
        struct stat st {};
        if (!watched || ::stat(id.path.c_str(), &st) != 0 || st.st_dev != id.dev || st.st_ino != id.ino)
            return false;
    }
    return true;
}

}  // namespace lb
