#include "src/git/process/confined.h"

#include "src/git/process/guard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "records/error.h"
#include "records/utf8.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> resolved_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

FileFailure os_failure(int err) {
    const bool missing = err == ENOENT || err == ENOTDIR;
    return FileFailure{missing ? FileFailure::Kind::Missing : FileFailure::Kind::Other, os_error_text(err)};
}

std::optional<FileFailure> placement_failure(const WorkTree& tree, int fd) {
    switch (tree.place_fd(fd)) {
        case WorkTree::Place::Inside:
            return std::nullopt;
        case WorkTree::Place::Outside:
            return FileFailure{FileFailure::Kind::Outside, {}};
        case WorkTree::Place::GitDir:
            break;
    }
    return FileFailure{FileFailure::Kind::GitDir, {}};
}

// `rel` opened from the folder `dirfd` without ever stepping out of it: a step that would leave
// it (an absolute link, "..", a link out) fails with EXDEV before the component past it is
// reached, so nothing outside is opened, not even to judge it. A kernel before 5.6 has no such
// open: there it is a plain openat, and the judgment of the descriptor by where it lies stands
// alone.
UniqueFd open_beneath(int dirfd, const std::string& rel, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) fd = ::openat(dirfd, rel.c_str(), flags);
    return UniqueFd(static_cast<int>(fd));
}

FileFailure beneath_failure(int err) {
    if (err == EXDEV) return FileFailure{FileFailure::Kind::Outside, {}};
    return os_failure(err);
}

// The whole regular file open for reading at `fd`, at most `cap` bytes of it.
Expected<std::string, FileFailure> read_whole(int fd, std::size_t cap) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return FileFailure{FileFailure::Kind::Other, os_error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return FileFailure{FileFailure::Kind::Other, "not a regular file"};
    const auto too_large = [&] {
        return FileFailure{FileFailure::Kind::Other, "file is larger than " + std::to_string(cap) + " bytes"};
    };
    if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large();
    std::string out;
    if (const int err = read_to_end(fd, static_cast<std::size_t>(st.st_size), cap, out)) return os_failure(err);
    if (out.size() > cap) return too_large();
    return out;
}

// The kernel keeps a link's target to a page; this only bounds a file system that would not.
constexpr std::size_t kMaxLinkTarget = std::size_t{1} << 20;

// Where the link `name` in the folder `dirfd` points, byte for byte; none when it is no link.
Expected<std::optional<std::string>, FileFailure> read_link_at(int dirfd, const std::string& name,
                                                               std::size_t cap) {
    const std::size_t bound = std::min(cap, kMaxLinkTarget);
    std::string target(256, '\0');
    for (;;) {
        const auto n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
        if (n < 0) {
            if (errno == EINVAL) return std::optional<std::string>();
            return os_failure(errno);
        }
        // A read that fills the buffer may have been cut.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return std::optional<std::string>(std::move(target));
        }
        if (target.size() > bound)
            return FileFailure{FileFailure::Kind::Other,
                               "link is longer than " + std::to_string(bound) + " bytes"};
        target.resize(target.size() * 2);
    }
}

}  // namespace

GitCommandError placement_error(const FileFailure& f, std::string_view p) {
    std::string m =
        f.kind == FileFailure::Kind::GitDir ? "path inside .git is rejected: " : "path escapes repo root: ";
    m += sanitize_utf8(p);
    return git_error(ErrorCode::PathOutsideRepo, m);
}

std::optional<std::string> fd_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buf(PATH_MAX, '\0');
    const auto n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    if (buf[0] != '/') return std::nullopt;  // "pipe:[…]", "anon_inode:…"
    return buf;
}

Result<WorkTree> WorkTree::open(const fs::path& root) {
    auto real = resolved_path(root.string());
    if (!real) {
        const int err = errno;
        return git_error(
            ErrorCode::InvalidPath,
            "failed to canonicalize path " + sanitize_utf8(root.string()) + ": " + os_error_text(err));
    }
    WorkTree t;
    t.root_ = std::move(*real);
    // ".git" itself is refused by name; a Git directory elsewhere in the tree is found through
    // the ".git" file or link that leads to it.
    const std::string dot_git = (t.root_ == "/" ? "" : t.root_) + "/.git";
    struct stat st;
    if (::lstat(dot_git.c_str(), &st) != 0) return t;
    std::optional<std::string> target;
    if (S_ISLNK(st.st_mode)) {
        target = resolved_path(dot_git);
    } else if (S_ISREG(st.st_mode)) {
        UniqueFd fd(::open(dot_git.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        char buf[4096];
        const auto n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
        std::string_view text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.substr(0, 8) == "gitdir: ") {
            text.remove_prefix(8);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            std::string dir(text);
            if (!dir.empty() && dir[0] != '/') dir = t.root_ + "/" + dir;
            target = resolved_path(dir);
        }
    }
    std::string_view rest;
    if (target && within(*target, t.root_, rest) && !rest.empty()) t.git_dir_ = std::move(target);
    return t;
}

WorkTree::Place WorkTree::place(std::string_view real) const {
    std::string_view below;
    if (!within(real, root_, below)) return Place::Outside;
    if (has_dot_git_component(below)) return Place::GitDir;
    std::string_view in_git;
    if (git_dir_ && within(real, *git_dir_, in_git)) return Place::GitDir;
    return Place::Inside;
}

WorkTree::Place WorkTree::place_fd(int fd) const {
    const auto p = fd_path(fd);
    return p ? place(*p) : Place::Inside;
}

Expected<UniqueFd, FileFailure> open_confined_path(const WorkTree& tree, int dirfd, const std::string& name) {
    UniqueFd root;
    std::string rel = name;
    if (dirfd == AT_FDCWD) {
        std::string_view below;
        if (!within(name, tree.root(), below)) return FileFailure{FileFailure::Kind::Outside, {}};
        rel = below.empty() ? std::string(".") : std::string(below);
        root = UniqueFd(::open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) return os_failure(errno);
        dirfd = root.get();
    }
    // A path-only descriptor opens no FIFO or device either.
    UniqueFd path = open_beneath(dirfd, rel, O_PATH | O_CLOEXEC);
    if (!path) return beneath_failure(errno);
    if (auto f = placement_failure(tree, path.get())) return std::move(*f);
    return path;
}

Expected<std::string, FileFailure> read_confined(const WorkTree& tree, int dirfd, const std::string& name,
                                                 std::size_t cap) {
    auto path = open_confined_path(tree, dirfd, name);
    if (!path) return std::move(path).error();
    struct stat st;
    if (::fstat(path->get(), &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return FileFailure{FileFailure::Kind::Other, os_error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return FileFailure{FileFailure::Kind::Other, "not a regular file"};
    // The file judged above, opened for reading through its own descriptor (non-blocking all the
    // same: nothing else may have been swapped in, but a read must never wait on a writer).
    const std::string self = "/proc/self/fd/" + std::to_string(path->get());
    UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return os_failure(errno);
    return read_whole(fd.get(), cap);
}

Expected<std::string, FileFailure> read_as_git(const WorkTree& tree, std::string_view rel, std::size_t cap) {
    auto dir = open_parent(tree, rel, FolderWalk::NoLinks);
    if (!dir) return std::move(dir).error();
    const std::string name = last_component(rel);
    auto link = read_link_at(dir->get(), name, cap);
    if (!link) return std::move(link).error();
    if (*link) return std::move(**link);
    // Not a link a moment ago: one swapped in since is refused (ELOOP), never followed.
    UniqueFd fd(
        ::openat(dir->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return os_failure(errno);
    return read_whole(fd.get(), cap);
}

std::optional<std::string> link_as_git(const WorkTree& tree, std::string_view rel) {
    auto dir = open_parent(tree, rel, FolderWalk::NoLinks);
    if (!dir) return std::nullopt;
    auto link = read_link_at(dir->get(), last_component(rel), kMaxLinkTarget);
    if (!link) return std::nullopt;
    return std::move(*link);
}

std::optional<std::string> link_refusal(int dirfd, const std::string& name, std::string_view shown) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    return "refusing to overwrite symlink: " + sanitize_utf8(shown);
}

std::optional<std::string> write_refusal(const fs::path& root, std::string_view rel) {
    auto tree = WorkTree::open(root);
    if (!tree) return std::move(tree).error().message;
    auto dir = open_parent(*tree, rel, FolderWalk::NoLinks);
    if (!dir) {
        const auto& f = dir.error();
        if (f.kind == FileFailure::Kind::Outside || f.kind == FileFailure::Kind::GitDir)
            return placement_error(f, rel).message;
        if (f.kind == FileFailure::Kind::Missing) return std::nullopt;
        return sanitize_utf8(rel) + ": " + f.reason;
    }
    const std::string name = last_component(rel);
    if (auto link = link_refusal(dir->get(), name, rel)) return link;
    struct stat st;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return "refusing to overwrite " + sanitize_utf8(rel) + ": not a regular file";
    return std::nullopt;
}

std::string last_component(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

Expected<UniqueFd, FileFailure> open_parent(const WorkTree& tree, std::string_view rel, FolderWalk walk) {
    UniqueFd root(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return os_failure(errno);
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return root;
    std::string_view folders = rel.substr(0, slash);
    std::string walked;
    UniqueFd dir;
    while (!folders.empty()) {
        const auto cut = folders.find('/');
        const std::string c(folders.substr(0, cut));
        folders = cut == std::string_view::npos ? std::string_view{} : folders.substr(cut + 1);
        walked += walked.empty() ? c : "/" + c;
        const int parent = dir ? dir.get() : root.get();
        constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // Links inside the tree are followed from its root, so one that leads out is never opened.
        UniqueFd next = walk == FolderWalk::NoLinks
                            ? UniqueFd(::openat(parent, c.c_str(), kFolder | O_NOFOLLOW))
                            : open_beneath(root.get(), walked, kFolder);
        if (!next && errno == ENOENT && walk == FolderWalk::Create) {
            if (::mkdirat(parent, c.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
            // Made by us (or by someone in between): never followed if it is a link by now.
            next = UniqueFd(::openat(parent, c.c_str(), kFolder | O_NOFOLLOW));
        }
        if (!next) return beneath_failure(errno);
        if (auto f = placement_failure(tree, next.get())) return std::move(*f);
        dir = std::move(next);
    }
    return dir;
}

}  // namespace lb
