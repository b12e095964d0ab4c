/*
 * Turns a large JSON answer into ASCII and puts it into a memory file that the page's bridge can
 * read. answer_file runs json_ascii_pieces, which decodes UTF-8 and gives its output to a
 * PieceWriter; that fills a fixed buffer and passes it to a callback, here one that writes to the
 * file. A false from the callback travels back through each step and ends the work. The token, the
 * marker and the search for the module's folder stand apart from this path and share no state with
 * it.
 */
#include "src/platform/gtk/answer_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lb::gtk {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Collects output into the caller's buffer and hands it on whenever it is full.
class PieceWriter {
  public:
    // Both the buffer and `put` are borrowed and must outlive the writer. The buffer must not be
    // empty, or append would copy 0 bytes a turn without end.
    PieceWriter(std::span<char> buffer, const std::function<bool(std::string_view)>& put)
        : buffer_(buffer), put_(put) {}

    bool append(const char* p, std::size_t n) {
        while (n) {
            // A full buffer is flushed only when more bytes come, so the last piece stays here
            // until the caller calls flush.
            if (used_ == buffer_.size() && !flush()) return false;
            const std::size_t k = std::min(n, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, p, k);
            used_ += k;
            p += k;
            n -= k;
        }
        return true;
    }
    bool escape(unsigned unit) {
        const char e[6] = {'\\',
                           'u',
                           kHexDigits[unit >> 12],
                           kHexDigits[(unit >> 8) & 15],
                           kHexDigits[(unit >> 4) & 15],
                           kHexDigits[unit & 15]};
        return append(e, sizeof e);
    }
    bool flush() {
        if (!used_) return true;
        const std::size_t n = std::exchange(used_, 0);
        return put_(std::string_view(buffer_.data(), n));
    }

  private:
    std::span<char> buffer_;
    const std::function<bool(std::string_view)>& put_;
    std::size_t used_ = 0;
};

// Writes all of `data` to `fd`.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A write may take only part of the data, so the rest is offered again; an interrupted
        // call wrote nothing and is repeated.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// `size` is that of the JSON before escaping: 65535 bytes stay in the reply, 65536 go as bytes.
bool answer_goes_as_bytes(std::size_t size, bool page_bridge_ready) {
    return page_bridge_ready && size >= kBytesAnswerMinBytes;
}

std::string delivery_token() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // One call may give fewer bytes than asked for, so the loop fills the array from where the
        // last one stopped.
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a random source a script of the page could answer a call in its place.
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    token.reserve(2 * sizeof b);
    for (const unsigned char c : b) {
        token.push_back(kHexDigits[c >> 4]);
        token.push_back(kHexDigits[c & 15]);
    }
    return token;
}

std::string bytes_marker(std::string_view token) {
    return "#" + std::string(token);
}

bool json_ascii_pieces(std::string_view json, std::span<char> buffer,
                       const std::function<bool(std::string_view)>& put) {
    PieceWriter out(buffer, put);
    const auto* p = reinterpret_cast<const unsigned char*>(json.data());
    const std::size_t n = json.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, the bulk of any answer, go over as they are.
        std::size_t j = i;
        while (j < n && p[j] < 0x80) ++j;
        if (!out.append(json.data() + i, j - i)) return false;
        if (j == n) break;
        i = j;
        // One UTF-8 sequence, or the longest start of one that is invalid (one U+FFFD for it).
        const unsigned c = p[i];
        std::size_t len = 0;
        unsigned cp = 0;
        unsigned lo = 0x80, hi = 0xbf;
        // Lead bytes outside these three ranges (a stray continuation byte, 0xc0, 0xc1, 0xf5 and
        // up) keep `len` at 0 and are replaced one by one.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2, cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3, cp = c & 0x0f;
            // Only the second byte has narrower limits: after 0xe0 and 0xf0 they keep out overlong
            // forms, after 0xed surrogates, after 0xf4 anything past U+10FFFF.
            if (c == 0xe0) lo = 0xa0;
            if (c == 0xed) hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4, cp = c & 0x07;
            if (c == 0xf0) lo = 0x90;
            if (c == 0xf4) hi = 0x8f;
        }
        std::size_t k = 1;
        for (; len && k < len && i + k < n; ++k) {
            const unsigned b = p[i + k];
            if (b < lo || b > hi) break;
            lo = 0x80, hi = 0xbf;
            // Six bits come from each continuation byte: e2 82 ac goes 0x2, 0x82, 0x20ac.
            cp = (cp << 6) | (b & 0x3f);
        }
        bool ok = true;
        if (!len || k < len) {
            ok = out.escape(0xfffd);
            i += k;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            ok = out.escape(0xd800 + (cp >> 10)) && out.escape(0xdc00 + (cp & 0x3ff));
            i += len;
        } else {
            ok = out.escape(cp);
            i += len;
        }
        if (!ok) return false;
    }
    return out.flush();
}

std::string json_ascii(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    char buffer[4096];
    // The answer can be ignored, since this callback takes every piece.
    json_ascii_pieces(json, buffer, [&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

std::optional<AnswerFile> answer_file(std::string_view json) {
    // Sealing has to be allowed at creation, or the fcntl below would be refused.
    AnswerFile file{UniqueFd(::memfd_create("larchbow-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING))};
    if (!file.fd) return std::nullopt;
    // A buffer the allocator hands out again and again: its memory is warm after the first answer.
    constexpr std::size_t kBuffer = std::size_t{64} << 10;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    const int fd = file.fd.get();
    const bool written =
        json_ascii_pieces(json, std::span<char>(buffer.get(), kBuffer), [fd, &file](std::string_view piece) {
            // Counts the escaped bytes, which can be more than json.size(): a two-byte character
            // takes six.
            file.size += piece.size();
            return write_all(fd, piece);
        });
    if (!written) return std::nullopt;
    // Sealed, the file can neither shrink under its reader nor change between its slices.
    (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file;
}

std::optional<std::filesystem::path> page_bridge_folder(const std::filesystem::path& exe) {
    const std::filesystem::path here = exe.parent_path();
    for (const auto& folder :
         {here / LB_PAGE_BRIDGE_BESIDE, (here / LB_PAGE_BRIDGE_INSTALLED).lexically_normal()}) {
        // With an error code, a folder that is missing or cannot be read counts as not holding the
        // module instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / LB_PAGE_BRIDGE_MODULE, ec)) return folder;
    }
    return std::nullopt;
}

}  // namespace lb::gtk
