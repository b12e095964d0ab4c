// Finding repositories below a folder, and checking that remembered repositories still exist.
// Both run no repository command: the walk and its configuration reads, and the existence tests,
// run on the blocking pool while the command's task waits for them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include "records/json_writer.h"
#include "src/git/files/confined.h"
#include "src/git/files/files.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/lib/runtime.h"

namespace lb {

namespace {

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

struct Walk {
    dev_t device = 0;
    int max_depth = 5;
    std::vector<std::pair<std::string, std::string>> found;  // the path's bytes, its text

    // `dir` is open on `path`; `text` is the path as text.
    void folder(UniqueFd dir, const std::string& path, const std::string& text, int depth) {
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
                // Never through a link (no loops), and never onto another file system (a network
                // share, /proc).
                UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub) continue;
                struct stat st;
                if (::fstat(sub.get(), &st) != 0 || st.st_dev != device) continue;
                const std::string sep = path.back() == '/' ? "" : "/";
                folder(std::move(sub), path + sep + name, text + sep + sanitize_utf8(name), depth + 1);
            }
        }
        ::closedir(d);
    }
};

// A configuration value as Git reads it in `folder`, trimmed; nothing when Git has none.
std::optional<std::string> git_config_value(const std::string& folder, GitArgs args) {
    GitCall c{std::move(args)};
    c.time_limit = TimeLimit::None;
    c.repo_id_on_failure = false;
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
    if (!r) return std::nullopt;
    const auto v = trim_unicode(r->out);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

ScannedRepo read_repo_info(const std::string& path, std::string text) {
    ScannedRepo r;
    r.name = display_name(text);
    r.path = std::move(text);
    r.remote_url = git_config_value(path, GitArgs{"config", "--get", "remote.origin.url"});
    r.default_branch = git_config_value(path, GitArgs{"config", "--get", "init.defaultBranch"});
    if (!r.default_branch)
        r.default_branch = git_config_value(path, GitArgs{"config", "--get", "branch.main.name"});
    return r;
}

std::vector<std::pair<std::string, std::string>> walk_repos(const std::string& root, int max_depth) {
    Walk w;
    w.max_depth = max_depth;
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0) return {};
    w.device = st.st_dev;
    w.folder(std::move(dir), root, sanitize_utf8(root), 0);
    return std::move(w.found);
}

}  // namespace

std::vector<ScannedRepo> find_repos(const std::string& root, int max_depth) {
    std::vector<ScannedRepo> out;
    for (auto& [path, text] : walk_repos(root, max_depth)) {
        ScannedRepo r;
        r.name = display_name(text);
        r.path = std::move(text);
        out.push_back(std::move(r));
    }
    return out;
}

TextResult<std::vector<ScannedRepo>> scan_repos(const std::string& root) {
    // The path as sent: white space is part of a file name.
    if (root.empty()) return ErrorText{"root path is required"};
    struct stat st;
    if (root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ErrorText{"not a directory: " + sanitize_utf8(root)};
    try {
        return runtime::run_blocking([root] {
            std::vector<ScannedRepo> out;
            for (auto& [path, text] : walk_repos(root, 5))
                out.push_back(read_repo_info(path, std::move(text)));
            return out;
        });
    } catch (...) {
        return ErrorText{"scan task failed: " + runtime::describe_panic(std::current_exception())};
    }
}

TextResult<PathsExistResponse> repo_paths_exist(const std::vector<std::string>& paths) {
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
