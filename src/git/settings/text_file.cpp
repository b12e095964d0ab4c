/*
 * Loads a text file in one pass from a descriptor the caller has opened. Type and size are checked
 * on the descriptor itself, so the file judged is the file read, and UTF-8 is checked on the
 * complete text, since a character may straddle two reads.
 */
#include "src/git/settings/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "records/utf8.h"

namespace lb {

std::optional<std::string> take_utf8_text(int fd, std::size_t max_bytes) {
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) <= max_bytes) {
        // An empty file gives an empty text, which is distinct from none.
        text.emplace();
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // The file may grow while it is read.
            if (n > 0 && static_cast<std::size_t>(n) > max_bytes - text->size()) {
                text.reset();
                break;
            }
            if (n > 0) {
                text->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                text.reset();
                break;
            }
        }
        if (text && !is_valid_utf8(*text)) text.reset();
    }
    ::close(fd);
    return text;
}

}  // namespace lb
