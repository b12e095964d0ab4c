/*
 * Opens folders and files below a work tree's root and judges where they lie by the path the
 * kernel reports for the open descriptor, not by the name asked for. WorkTree::open fixes the
 * resolved root and, where .git leads to another directory inside the tree, that directory too;
 * place compares later paths with both. open_parent walks down to the folder holding a path, and
 * its descriptor with last_component fits the dirfd and name that read_confined takes. Placement
 * is judged after an open and before the result is used, so a name that changes meanwhile can't
 * alter which object was judged.
 */
#include "src/git/files/confined.h"

#include "src/git/process/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "records/error.h"
#include "records/utf8.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, nothing can exist at that
// path.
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

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Every kind except GitDir gets the "escapes" wording, so this fits placement failures only, not
// Missing or Other.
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
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold a partial path and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    if (buf[0] != '/') return std::nullopt;  // "pipe:[…]", "anon_inode:…"
    return buf;
}

Result<WorkTree> WorkTree::open(const fs::path& root) {
    auto real = real_path(root.string());
    if (!real) {
        // Saved first, because building the message may change errno.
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
    // lstat sees a link itself instead of its target. Without a .git entry the tree is still
    // valid, just with no separate Git directory to refuse.
    if (::lstat(dot_git.c_str(), &st) != 0) return t;
    std::optional<std::string> target;
    if (S_ISLNK(st.st_mode)) {
        target = real_path(dot_git);
    } else if (S_ISREG(st.st_mode)) {
        UniqueFd fd(::open(dot_git.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        char buf[4096];
        const auto n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
        std::string_view text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.substr(0, 8) == "gitdir: ") {
            text.remove_prefix(8);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            std::string dir(text);
            // A relative target counts from the root: "gitdir: meta" in /w becomes /w/meta before
            // links are resolved.
            if (!dir.empty() && dir[0] != '/') dir = t.root_ + "/" + dir;
            target = real_path(dir);
        }
    }
    std::string_view rest;
    // Kept only when strictly below the root. A target outside is already refused as Outside, and
    // the root itself would turn the whole tree into GitDir.
    if (target && within(*target, t.root_, rest) && !rest.empty()) t.git_dir_ = std::move(target);
    return t;
}

// Compares text only, so the path must already be resolved. With root /w and Git directory
// /w/meta, /w/a is Inside, /w/meta/config is GitDir and /x is Outside.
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

Expected<std::string, FileFailure> read_confined(const WorkTree& tree, int dirfd, const std::string& name,
                                                 std::size_t cap) {
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return os_failure(errno);
    struct stat st;
    // Asked of the descriptor, so type and size belong to the very file that is read below.
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (auto f = placement_failure(tree, fd.get())) return std::move(*f);
    if (S_ISDIR(st.st_mode)) return FileFailure{FileFailure::Kind::Other, os_error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return FileFailure{FileFailure::Kind::Other, "not a regular file"};
    const auto too_large = [&] {
        return FileFailure{FileFailure::Kind::Other, "file is larger than " + std::to_string(cap) + " bytes"};
    };
    if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large();
    std::string out;
    // The spare byte lets the end be seen without growing: for 10 bytes the buffer is 11, one read
    // can bring 10 and the next returns 0.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            // The file grew while it was read.
            if (out.size() > cap) return too_large();
            // Growth stops at one byte past the cap, enough to prove the file too large. With a
            // cap of 10000, a full buffer of 101 grows to 4298, then to 10001.
            out.resize(std::min(cap + 1, out.size() * 2 + 4096));
        }
        const auto n = ::read(fd.get(), out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > cap) return too_large();
    out.resize(have);
    return out;
}

std::string last_component(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

// Goes down one folder at a time, each opened relative to the one before. For "a/b/f" it returns
// the descriptor of "b"; a name without a slash gives the root's.
Expected<UniqueFd, FileFailure> open_parent(const WorkTree& tree, std::string_view rel, FolderWalk walk) {
    const int follow = walk == FolderWalk::NoLinks ? O_NOFOLLOW : 0;
    UniqueFd dir(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return os_failure(errno);
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return dir;
    std::string_view folders = rel.substr(0, slash);
    while (!folders.empty()) {
        const auto cut = folders.find('/');
        const std::string c(folders.substr(0, cut));
        folders = cut == std::string_view::npos ? std::string_view{} : folders.substr(cut + 1);
        UniqueFd next(::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
        if (!next && errno == ENOENT && walk == FolderWalk::Create) {
            // EEXIST is no failure: someone else made the folder first, and the open below decides
            // whether it can be used.
            if (::mkdirat(dir.get(), c.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
            // Made by us (or by someone in between): never followed if it is a link by now.
            next = UniqueFd(::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        }
        if (!next) return os_failure(errno);
        // Checked before going deeper, so with Create no folder is made beneath one judged outside
        // the tree or in the Git directory.
        if (auto f = placement_failure(tree, next.get())) return std::move(*f);
        dir = std::move(next);
    }
    return dir;
}

}  // namespace lb
