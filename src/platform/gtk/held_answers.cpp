/*
 * Rewrites JSON as pure ASCII, stores it under a random token and gives it out as consecutive byte
 * ranges. A request's address is parsed by held_answer_piece, and take then checks the offsets
 * against what was already handed out. The list owns the answers in order of arrival, the map
 * finds them by token, and bytes_ is the sum of their lengths, so these three must change
 * together. The table has no lock, while json_ascii uses no shared state and can run on another
 * thread.
 */
#include "src/platform/gtk/held_answers.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "config/csp.h"

namespace lb::gtk {

namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr char kHex[] = "0123456789abcdef";

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop continues
// from `got` until the buffer is full.
std::string random_token() {
    unsigned char raw[kTokenBytes];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Without the kernel's randomness no token could be trusted.
            std::abort();
        }
    }
    std::string token(2 * kTokenBytes, '0');
    for (std::size_t i = 0; i < kTokenBytes; ++i) {
        token[2 * i] = kHex[raw[i] >> 4];
        token[2 * i + 1] = kHex[raw[i] & 15];
    }
    return token;
}

// A decimal number that is all of `s`: digits only, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    // The digit check above keeps out signs and spaces; from_chars reports overflow, so
    // 18446744073709551616 (2^64) is refused, not wrapped.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// `unit` must fit in 16 bits: a larger value would index past kHex.
void escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHex[unit >> 12];
    out += kHex[(unit >> 8) & 15];
    out += kHex[(unit >> 4) & 15];
    out += kHex[unit & 15];
}

}  // namespace

std::string held_answer_address(std::string_view token, std::size_t size) {
    std::string s(kIpcOrigin);
    s.push_back('/');
    s.append(token);
    s.append("?size=");
    s.append(std::to_string(size));
    return s;
}

// The returned token is a view into `uri`, so it must not outlive that text. The length is checked
// before the separator is read.
std::optional<HeldPiece> held_answer_piece(std::string_view uri) {
    const std::size_t token_at = kIpcOrigin.size() + 1;
    if (!uri.starts_with(kIpcOrigin) || uri.size() < token_at + 2 * kTokenBytes ||
        uri[kIpcOrigin.size()] != '/')
        return std::nullopt;
    const std::string_view token = uri.substr(token_at, 2 * kTokenBytes);
    if (token.find_first_not_of(kHex) != std::string_view::npos) return std::nullopt;
    std::string_view query = uri.substr(token_at + 2 * kTokenBytes);
    if (!query.starts_with("?from=")) return std::nullopt;
    query.remove_prefix(6);
    const std::size_t amp = query.find("&to=");
    if (amp == std::string_view::npos) return std::nullopt;
    const auto from = decimal(query.substr(0, amp));
    const auto to = decimal(query.substr(amp + 4));
    if (!from || !to) return std::nullopt;
    return HeldPiece{token, *from, *to};
}

std::string json_ascii(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    const auto* p = reinterpret_cast<const unsigned char*>(json.data());
    const std::size_t n = json.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, the bulk of any answer, go over as they are.
        std::size_t j = i;
        while (j < n && p[j] < 0x80) ++j;
        out.append(json.data() + i, j - i);
        if (j == n) break;
        i = j;
        // One UTF-8 sequence, or the longest start of one that is invalid (one U+FFFD for it).
        const unsigned c = p[i];
        std::size_t len = 0;
        unsigned cp = 0;
        // The allowed range of the next byte. The first continuation byte is narrowed after e0 and
        // f0 (overlong forms), ed (surrogates) and f4 (past U+10FFFF); later ones use the full 80
        // to bf.
        unsigned lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2, cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3, cp = c & 0x0f;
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
            cp = (cp << 6) | (b & 0x3f);
        }
        if (!len || k < len) {
            escape(out, 0xfffd);
            i += k;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escape(out, 0xd800 + (cp >> 10));
            escape(out, 0xdc00 + (cp & 0x3ff));
        } else {
            escape(out, cp);
        }
    }
    return out;
}

std::string HeldAnswers::hold(std::string text) {
    std::string token;
    do {
        token = random_token();
    } while (by_token_.contains(token));
    bytes_ += text.size();
    entries_.push_back(Entry{std::move(token), std::make_shared<const std::string>(std::move(text))});
    const auto it = std::prev(entries_.end());
    // The key is a view of the token inside the list node, not of the local string, which was
    // moved from. List nodes stay in place, so the view holds until the entry is erased.
    by_token_.emplace(it->token, it);
    while (bytes_ > max_bytes_ && entries_.size() > 1) drop(entries_.begin());
    // `it` is still valid: the loop drops from the front and stops at one entry, and this one is
    // last.
    return it->token;
}

std::optional<HeldSlice> HeldAnswers::take(std::string_view token, std::uint64_t from, std::uint64_t to) {
    const auto found = by_token_.find(token);
    if (found == by_token_.end()) return std::nullopt;
    Entry& e = *found->second;
    if (from != e.taken || to <= from || to > e.text->size()) return std::nullopt;
    // The slice shares ownership of the text before drop can destroy the entry; `e` must not be
    // used after that.
    HeldSlice slice{e.text, static_cast<std::size_t>(from), static_cast<std::size_t>(to)};
    e.taken = slice.to;
    if (e.taken == e.text->size()) drop(found->second);
    return slice;
}

// The map entry goes first, because its key views the token that erasing the list node destroys.
void HeldAnswers::drop(std::list<Entry>::iterator it) {
    bytes_ -= it->text->size();
    by_token_.erase(it->token);
    entries_.erase(it);
}

void HeldAnswers::clear() {
    by_token_.clear();
    entries_.clear();
    bytes_ = 0;
}

}  // namespace lb::gtk
