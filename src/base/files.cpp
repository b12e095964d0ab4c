#include "src/base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "records/error.h"

namespace lb {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

TextResult<TempFile> TempFile::create(const fs::path& dir) {
    std::string tmpl = (dir / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return TempFile(std::move(tmpl), fd);
}

TextResult<TempFile> TempFile::create_in_temp_dir() {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    if (ec) return os_error(ec.value());
    return create(dir);
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
    o.path_.clear();
}

TempFile::~TempFile() {
    (void)close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
}

TextResult<void> TempFile::write_all(std::string_view data) {
    while (!data.empty()) {
        const auto n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

TextResult<void> TempFile::close_fd() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return os_error(errno);
    return {};
}

TextResult<ScratchFolder> ScratchFolder::create(const fs::path& parent, std::string_view prefix) {
    // mkdtemp picks six random letters and digits and retries names that are taken.
    std::string tmpl = (parent / prefix).string() + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return os_error(errno);
    return ScratchFolder(fs::path(tmpl));
}

TextResult<ScratchFolder> ScratchFolder::create_held(const fs::path& parent, std::string_view prefix) {
    // Another process's clean-up may find the folder between its making and its locking, take it
    // for abandoned and remove it: such a folder is given up for one of another name.
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string tmpl = (parent / prefix).string() + "XXXXXX";
        if (!::mkdtemp(tmpl.data())) return os_error(errno);
        UniqueFd lock(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) {
            const int err = errno;
            if (err == ENOENT) continue;  // removed already
            ::rmdir(tmpl.c_str());
            return os_error(err);
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) continue;  // the clean-up holds it, and removes it
            ::rmdir(tmpl.c_str());
            return os_error(err);
        }
        // Held now; it may have been removed before, by a clean-up that let go of it since.
        struct stat st;
        if (::fstat(lock.get(), &st) != 0) {
            const int err = errno;
            ::rmdir(tmpl.c_str());
            return os_error(err);
        }
        if (st.st_nlink == 0) continue;
        return ScratchFolder(fs::path(tmpl), std::move(lock));
    }
    return os_error(EAGAIN);
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // Removed while still held: a clean-up never sees it free before it is gone.
    fs::remove_all(path_, ec);
}

namespace {

// `name` is `prefix` followed by the six letters and digits mkdtemp picks.
bool scratch_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

std::size_t remove_abandoned_scratch_folders(const fs::path& parent, std::string_view prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (scratch_name(it->path().filename().string(), prefix)) found.push_back(it->path());
    std::size_t removed = 0;
    for (const auto& p : found) {
        // A link or anything but a folder is none of ours, and is left alone.
        UniqueFd lock(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) continue;
        // Held: a snapshot works in it.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code rec;
        if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
    }
    return removed;
}

mode_t current_umask() {
    // umask(2) only reads by writing, and while it is changed every file another thread creates,
    // and every child spawned then, gets the changed mask. Unreadable: the strictest mask.
    mode_t mask = 077;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) != 0) continue;
            char* end = nullptr;
            const unsigned long v = std::strtoul(line + 6, &end, 8);
            if (end != line + 6) mask = static_cast<mode_t>(v & 0777);
            break;
        }
        std::fclose(f);
    }
    return mask;
}

TextResult<void> write_file_atomic(const fs::path& target, std::string_view content, mode_t mode,
                                   FileModeRule rule) {
    auto file = TempFile::create(target.parent_path());
    if (!file) return std::move(file).error();
    if (rule == FileModeRule::KeepExisting) {
        struct stat st {};
        mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (mode & ~current_umask());
    }
    if (::fchmod(file->fd(), mode) != 0) return os_error(errno);
    if (auto w = file->write_all(content); !w) return w;
    if (::fsync(file->fd()) != 0) return os_error(errno);
    if (auto c = file->close_fd(); !c) return c;
    if (::rename(file->path().c_str(), target.c_str()) != 0) return os_error(errno);
    file->release();
    return {};
}

int read_to_end(int fd, std::size_t size, std::size_t cap, std::string& out) {
    // One byte more than the cap tells a file that grew past it while it was read.
    out.assign(std::min(cap, size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (have > cap) break;
            out.resize(std::min(cap + 1, out.size() * 2 + 4096));
        }
        const auto n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return errno;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return 0;
}

TextResult<std::optional<std::string>> read_own_file(const fs::path& path, std::size_t cap, struct stat* info) {
    // No link at the last component, and no wait for a FIFO's writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        if (errno == ELOOP) return ErrorText{path.string() + " is a link, not a file"};
        return os_error(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return ErrorText{path.string() + " is not a regular file"};
    if (info) *info = st;
    const auto too_large = [&] {
        return ErrorText{path.string() + " is larger than " + std::to_string(cap) + " bytes"};
    };
    if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large();
    std::string out;
    if (const int err = read_to_end(fd, static_cast<std::size_t>(st.st_size), cap, out)) return os_error(err);
    if (out.size() > cap) return too_large();
    return std::optional<std::string>(std::move(out));
}

TextResult<std::string> read_regular_file_at(int dirfd, const std::string& name, bool follow, std::size_t cap) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    UniqueFd fd(::openat(dirfd, name.c_str(), flags));
    if (!fd) return ErrorText{os_error_text(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ErrorText{os_error_text(errno)};
    if (S_ISDIR(st.st_mode)) return ErrorText{os_error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return ErrorText{"not a regular file"};
    const auto too_large = ErrorText{"larger than " + std::to_string(cap) + " bytes"};
    if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large;
    std::string out;
    if (const int err = read_to_end(fd.get(), static_cast<std::size_t>(st.st_size), cap, out))
        return ErrorText{os_error_text(err)};
    if (out.size() > cap) return too_large;
    return out;
}

}  // namespace lb
