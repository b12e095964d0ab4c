// Finding repositories below a folder, and checking that remembered repositories still exist.
// Both run no repository command: the walk and its configuration reads, and the existence tests,
// run on the blocking pool while the command's task waits for them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "records/utf8.h"
#include "src/base/runtime.h"
#include "src/git/files/files.h"
#include "src/git/process/confined.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// Far more than reading three settings takes.
constexpr std::chrono::milliseconds kScanConfigLimit{10'000};

bool is_skipped_folder(std::string_view name) {
    return name[0] == '.' || name == "target" || name == "node_modules" || name == "dist";
}

// The display name: the last component, or the whole path when it has none ("/").
std::string display_name(std::string_view path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty()) last = path;
    return std::string(last);
}

// The kernel's own file systems, where no repository can be, and the automounter's, whose folders
// mount what they name when entered (a network share for each host under /net). A file system
// mounted below the root is walked unless it is one of these.
bool is_walked_file_system(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case PSTOREFS_MAGIC:
        case BPF_FS_MAGIC:
        case EFIVARFS_MAGIC:
        case BINFMTFS_MAGIC:
        case AUTOFS_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

struct Walk {
    int max_depth = 5;
    std::vector<std::pair<std::string, std::string>> found;  // the path's bytes, its text

    // `dir` is open on `path`, a folder of the file system `device`; `text` is the path as text.
    void folder(UniqueFd dir, dev_t device, const std::string& path, const std::string& text, int depth) {
        DIR* d = ::fdopendir(dir.get());
        if (!d) return;
        (void)dir.release();  // the stream closes it
        const int fd = ::dirfd(d);
        bool repo = false;
        std::vector<std::string> subfolders;
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            bool folder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                // Some file systems leave the type out of the listing.
                struct stat st;
                folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!folder) continue;
            if (name == ".git") {
                repo = true;
            } else if (!is_skipped_folder(name)) {
                subfolders.emplace_back(name);
            }
        }
        if (repo) {
            ::closedir(d);
            found.emplace_back(path, text);
            return;
        }
        if (depth < max_depth) {
            for (const auto& name : subfolders) {
                // Never through a link (no loops); onto another file system (a projects folder
                // mounted under home) within the same bounds.
                UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub) continue;
                struct stat st;
                if (::fstat(sub.get(), &st) != 0) continue;
                if (st.st_dev != device && !is_walked_file_system(sub.get())) continue;
                const std::string sep = path.back() == '/' ? "" : "/";
                folder(std::move(sub), st.st_dev, path + sep + name, text + sep + sanitize_utf8(name),
                       depth + 1);
            }
        }
        ::closedir(d);
    }
};

// The three settings a scan reports, as Git reads them in `folder` (every scope), in one run.
ScanConfig read_scan_config(const std::string& folder) {
    GitCall c{scan_config_args()};
    // A found repository is anyone's (an extracted archive): its configuration may include a FIFO
    // or a device that Git would wait on for ever. The run is bounded, and the repository is then
    // reported without its settings.
    c.time_limit = TimeLimit::Fixed;
    c.fixed_limit = git_wait_limit(kScanConfigLimit);
    c.repo_id_on_failure = false;
    c.accept = {0, 1};  // 1: none of the keys is set
    // Only this folder's own repository: a ".git" folder Git does not take for one must not send
    // it looking in the folders above.
    char buf[PATH_MAX];
    if (::realpath(folder.c_str(), buf)) {
        std::string parent(buf);
        const auto slash = parent.rfind('/');
        parent.resize(slash == 0 ? 1 : slash);
        c.env.emplace_back("GIT_CEILING_DIRECTORIES", parent);
    }
    auto r = run_git(RepoHandle::folder(folder), std::move(c));
    if (!r) return {};
    return parse_scan_config(r->out);
}

ScannedRepo read_repo_info(const std::string& path, std::string text) {
    ScanConfig config = read_scan_config(path);
    ScannedRepo r;
    r.name = display_name(text);
    r.path = std::move(text);
    r.remote_url = std::move(config.remote_url);
    r.default_branch = config.init_default_branch ? std::move(config.init_default_branch)
                                                  : std::move(config.main_branch_name);
    return r;
}

}  // namespace

GitArgs scan_config_args() {
    // Git matches the key with section and variable names in lower case; "origin" and "main" are
    // subsections and keep their case.
    return GitArgs{"config", "-z", "--get-regexp",
                   "^(remote\\.origin\\.url|init\\.defaultbranch|branch\\.main\\.name)$"};
}

ScanConfig parse_scan_config(std::string_view out) {
    // "key\nvalue\0" per setting, every scope in Git's order: the last one of a key wins, as with
    // "config --get". A value trimmed to nothing is no value.
    ScanConfig c;
    for (const auto& [key, raw] : config_settings(out)) {
        const auto value = trim_unicode(raw.value_or(std::string_view{}));
        std::optional<std::string> v;
        if (!value.empty()) v = std::string(value);
        if (key == "remote.origin.url") {
            c.remote_url = std::move(v);
        } else if (key == "init.defaultbranch") {
            c.init_default_branch = std::move(v);
        } else if (key == "branch.main.name") {
            c.main_branch_name = std::move(v);
        }
    }
    return c;
}

std::vector<std::pair<std::string, std::string>> walk_repos(const std::string& root, int max_depth) {
    Walk w;
    w.max_depth = max_depth;
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0) return {};
    w.folder(std::move(dir), st.st_dev, root, sanitize_utf8(root), 0);
    return std::move(w.found);
}

namespace {

// Each repository's settings, in the order found. Nearly all of a read is starting Git, so the
// reads run side by side on a few threads of their own, no more than there are cores; each read
// is bounded in time. A thread that fails hands back only the text of its failure (runtime.h).
std::vector<ScannedRepo> read_all_repo_info(std::vector<std::pair<std::string, std::string>> found) {
    std::vector<ScannedRepo> out(found.size());
    const std::size_t threads =
        std::min<std::size_t>(found.size(), std::max(1U, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<runtime::TaskFailure>> failures(threads);
    const auto work = [&](std::size_t t) {
        try {
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < found.size();)
                out[i] = read_repo_info(found[i].first, std::move(found[i].second));
        } catch (...) {
            failures[t] = runtime::capture_task_failure(std::current_exception());
            next.store(found.size(), std::memory_order_relaxed);  // the others stop at their next read
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads > 0 ? threads - 1 : 0);
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
        if (threads > 0) work(0);
    }  // joined: every write to `out` and `failures` is done
    for (auto& f : failures)
        if (f) runtime::rethrow_task_failure(std::move(*f));
    return out;
}

}  // namespace

TextResult<std::vector<ScannedRepo>> scan_repos(const PathText& root_path) {
    const std::string& root = root_path.text;
    // The path as sent: white space is part of a file name, but white space alone names no folder.
    if (trim_unicode(root).empty()) return ErrorText{"root path is required"};
    struct stat st;
    if (root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ErrorText{"not a directory: " + sanitize_utf8(root)};
    try {
        return runtime::run_blocking([root] { return read_all_repo_info(walk_repos(root, 5)); });
    } catch (...) {
        return ErrorText{"scan task failed: " + runtime::describe_panic(std::current_exception())};
    }
}

TextResult<PathsExistResponse> repo_paths_exist(const PathList& list) {
    const std::vector<std::string>& paths = list.paths;
    try {
        return runtime::run_blocking([&paths] {
            PathsExistResponse r;
            r.exists.reserve(paths.size());
            for (const auto& p : paths) {
                struct stat st;
                // The path as sent; a NUL would cut it short and test another folder.
                const bool ok = !p.empty() && p.find('\0') == std::string::npos &&
                                ::stat((p + "/.git").c_str(), &st) == 0;
                r.exists.push_back(ok);
            }
            return r;
        });
    } catch (...) {
        return PathsExistResponse{};
    }
}

}  // namespace lb
