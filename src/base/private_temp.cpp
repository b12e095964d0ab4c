#include "src/base/private_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace lb {

namespace fs = std::filesystem;

namespace {

void empty_folder(int dir);

// Removes the entry `name` of the folder `dir` with whatever it holds; a link goes itself.
void remove_entry(int dir, const char* name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) empty_folder(sub);
        ::unlinkat(dir, name, AT_REMOVEDIR);
    } else {
        ::unlinkat(dir, name, 0);
    }
}

// Calls `fn(dir, name, st)` for each entry of the folder open as `dir` (which it closes), with the
// entry's own metadata (a link's, not its target's).
template <class Fn>
void for_each_entry(int dir, Fn&& fn) {
    DIR* d = ::fdopendir(dir);
    if (!d) {
        ::close(dir);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        fn(::dirfd(d), e->d_name, st);
    }
    ::closedir(d);
}

// Removes everything inside the folder open as `dir` (which it closes), never following a link.
void empty_folder(int dir) {
    for_each_entry(dir, [](int d, const char* name, const struct stat& st) { remove_entry(d, name, st); });
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

namespace {

// `root`, made when missing and `create`; refused unless it is a folder (no link) of this user's
// that nobody else may enter. Nothing when it is missing and not to be made.
TextResult<std::optional<fs::path>> private_folder(fs::path root, bool create) {
    if (create && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return ErrorText{os_error_text(errno)};
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno == ENOENT && !create) return std::optional<fs::path>();
        return ErrorText{os_error_text(errno)};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return ErrorText{"temporary folder " + root.string() + " is not private to this user"};
    return std::optional<fs::path>(std::move(root));
}

}  // namespace

TextResult<fs::path> private_temp_root(std::string_view name) {
    fs::path root;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        root = fs::path(runtime) / std::string(name);
    } else {
        std::error_code ec;
        const fs::path tmp = fs::temp_directory_path(ec);
        if (ec) return ErrorText{os_error_text(ec)};
        root = tmp / (std::string(name) + "-" + std::to_string(::geteuid()));
    }
    auto folder = private_folder(std::move(root), true);
    if (!folder) return std::move(folder).error();
    return std::move(**folder);
}

TextResult<std::optional<fs::path>> private_folder_in_temp(std::string_view name, bool create) {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return ErrorText{os_error_text(ec)};
    return private_folder(tmp / (std::string(name) + "-" + std::to_string(::geteuid())), create);
}

void prune_entries_older_than(const fs::path& root, std::chrono::nanoseconds max_age,
                              std::chrono::system_clock::time_point now) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    for_each_entry(fd, [&](int d, const char* name, const struct stat& st) {
        const auto when = mtime_of(st);
        if (when <= now && now - when > max_age) remove_entry(d, name, st);
    });
}

TextResult<fs::path> make_unique_folder(const fs::path& root, std::string_view prefix) {
    // mkdtemp draws letters and digits and draws again while the name is taken.
    std::string templ = (root / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(templ.data())) return ErrorText{os_error_text(errno)};
    return fs::path(templ);
}

TextResult<int> create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrorText{os_error_text(errno)};
    return fd;
}

}  // namespace lb
