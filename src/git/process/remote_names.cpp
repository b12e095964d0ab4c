#include "src/git/process/remote_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "src/git/process/git_folders.h"
#include "src/git/process/remote_listing.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

// What a look at one file shows of it. Git rewrites its configuration through a lock file that is
// renamed over the old one, so any change by Git gives a new inode as well as new times.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

struct ConfigStamp {
    FileStamp config;
    FileStamp worktree_config;
    bool operator==(const ConfigStamp&) const = default;
};

// Nothing when the file can't be looked at (other than being absent).
std::optional<FileStamp> stamp_of(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
        return std::nullopt;
    }
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<ConfigStamp> config_stamp(const fs::path& repo) {
    const auto folders = git_folders_of(repo);
    if (!folders) return std::nullopt;
    auto config = stamp_of(folders->common_dir / "config");
    auto worktree = stamp_of(folders->git_dir / "config.worktree");
    if (!config || !worktree) return std::nullopt;
    return ConfigStamp{*config, *worktree};
}

struct Entry {
    ConfigStamp stamp;
    std::vector<std::string> names;
};

// A handful of repositories are open at a time; the bound only keeps a long session from
// collecting entries of repositories closed long ago.
constexpr std::size_t kMaxEntries = 256;

std::mutex g_mutex;
std::unordered_map<std::string, Entry>& entries() {
    static std::unordered_map<std::string, Entry> map;
    return map;
}

}  // namespace

Result<std::vector<std::string>> remote_names(const RepoHandle& repo) {
    const std::string key = repo.path.lexically_normal().string();
    // Looked at before the listing runs: a change made while it runs leaves a stamp older than
    // the names, so the next call lists again.
    const auto stamp = config_stamp(repo.path);
    if (stamp) {
        std::lock_guard lock(g_mutex);
        auto& map = entries();
        if (auto it = map.find(key); it != map.end() && it->second.stamp == *stamp) return it->second.names;
    }
    auto listed = run_git(repo, remote_listing_args());
    if (!listed) return std::move(listed).error();
    auto names = remote_names_of_listing(listed->out);
    if (stamp) {
        std::lock_guard lock(g_mutex);
        auto& map = entries();
        if (map.size() >= kMaxEntries && !map.contains(key)) map.clear();
        map.insert_or_assign(key, Entry{*stamp, names});
    }
    return names;
}

}  // namespace lb
