#include "src/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "records/error.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

ErrorText os_error(int err) {
    return ErrorText{os_error_text(err)};
}

}  // namespace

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

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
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

}  // namespace lb
