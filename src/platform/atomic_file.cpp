/*
 * Writes a temporary file beside the target, flushes it and renames it over the target, so a
 * reader opening the path finds either the old content or the new. Each failure after creation
 * removes the temporary file.
 */
#include "src/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lb {

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                 unsigned mode) {
    // The same directory means the same file system, which rename needs.
    std::string tmp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
    auto fail = [&](const char* what) {
        // The message comes first, because close and unlink may change errno.
        std::string e = std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return e;
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        // A write may take only part of the data, so the loop continues from there.
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) return fail("write");
    if (::close(fd) != 0) {
        const std::string e = "cannot write " + path.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return e;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string e = "cannot replace " + path.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return e;
    }
    return std::nullopt;
}

}  // namespace lb
