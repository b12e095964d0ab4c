/*
 * Small parsers and splitters for text, free of any state. They work with three different sets of
 * white space (ASCII, Git's and Unicode), and which set a function uses decides where its words
 * and lines end. The number parsers accept a text only as a whole and report overflow as no value,
 * whereas count_after reads digits inside a longer text and falls back to 0. Configuration output
 * passes through split_fields and then config_setting, and git_bool builds on ascii_lowercase and
 * parse_i64. Functions that return a string_view of their input need that input to outlive the
 * result.
 */
#include "src/git/process/text.h"

#include <charconv>
#include <limits>

#include "records/json_writer.h"

namespace lb {

namespace {

// Decodes the UTF-8 sequence at s[i]; `len` gets its length (an ill-formed one decodes as U+FFFD,
// which is never white space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto step = utf8_step(s, i);
    len = step.length;
    return step.code_point;
}

}  // namespace

// The range from tab to CR includes vertical tab and form feed, which is_git_space leaves out.
bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_git_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_git_space(std::string_view s) {
    while (!s.empty() && is_git_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_git_space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that is no digit, so the end is checked as well:
    // "12a" gives none, as does "4294967296", which is out of range. A minus sign is refused
    // because the type is unsigned.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool find_unicode_space(std::string_view s, std::size_t& pos, std::size_t& len) {
    // decode_at sets `len` in the body before the step uses it, so the loop moves by whole
    // sequences. When nothing is found `len` has still been overwritten, but `pos` has not.
    for (std::size_t i = 0; i < s.size(); i += len) {
        if (is_unicode_space(decode_at(s, i, len))) {
            pos = i;
            return true;
        }
    }
    return false;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Start of the last sequence: step back over at most three continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t len;
        const char32_t cp = decode_at(s, start, len);
        // The sequence must end exactly at `end`. For "a", a space and a stray byte 0x80, the step
        // back lands on the space at 1, whose length 1 ends at 2 and not 3, so nothing is trimmed.
        if (start + len != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so that the most negative value is reachable.
    std::int64_t v = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Division rounds toward zero, which makes this the exact limit for v * 10 - d. With v at
        // -922337203685477580, a digit 8 still fits and gives the minimum, while 9 moves the limit
        // to -922337203685477579 and is refused.
        if (v < (kMin + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (neg) return v;
    // The minimum has no positive counterpart, so 9223372036854775808 is accepted only with a
    // minus sign.
    if (v == kMin) return std::nullopt;
    return -v;
}

// Only the first occurrence of `label` is looked at, and the digits must follow it directly. A
// result of 0 may mean a real zero, no label, no digits or a number too large.
std::uint32_t count_after(std::string_view text, std::string_view label) {
    auto p = text.find(label);
    if (p == std::string_view::npos) return 0;
    std::uint64_t v = 0;
    bool any = false;
    for (auto i = p + label.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        // Checking after each digit keeps `v` below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap however many digits follow.
        if (v > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return any ? static_cast<std::uint32_t>(v) : 0;
}

namespace {

// Bytes outside A to Z pass through, so UTF-8 sequences stay intact and the length never changes;
// equal_ignoring_ascii_case relies on that when it compares sizes first.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Empty text passes, so callers must check the length themselves, as the two functions below do.
bool is_hex(std::string_view s) {
    for (char c : s) {
        bool h = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!h) return false;
    }
    return true;
}

bool is_full_object_id(std::string_view s) {
    return (s.size() == 40 || s.size() == kLongestObjectId) && is_hex(s);
}

bool is_object_id_prefix(std::string_view s, std::size_t shortest, std::size_t longest) {
    return s.size() >= shortest && s.size() <= longest && is_hex(s);
}

std::int64_t seconds_to_millis(std::int64_t seconds) {
    std::int64_t out;
    // Overflow gives 0, not a clamped value: 9223372036854775 seconds still convert, one more
    // gives 0.
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &out)) return 0;
    return out;
}

// Only the first character counts, so "R100" gives "R". Empty and unlisted codes count as
// modified. The result refers to a literal and does not depend on the lifetime of `code`.
std::string_view status_letter(std::string_view code) {
    if (code.empty()) return "M";
    switch (code[0]) {
        case 'A':
            return "A";
        case 'C':
            return "C";
        case 'D':
            return "D";
        case 'R':
            return "R";
        case 'U':
            return "U";
        case '?':
            return "?";
        case '!':
            return "!";
        default:
            return "M";
    }
}

ConfigSetting config_setting(std::string_view record) {
    const auto nl = record.find('\n');
    // No newline means a key without a value, which is kept apart from an empty value ("key"
    // against "key" and a newline). Only the first newline separates, so a value may contain more
    // of them.
    if (nl == std::string_view::npos) return {record, std::nullopt};
    return {record.substr(0, nl), record.substr(nl + 1)};
}

std::vector<ConfigSetting> config_settings(std::string_view out) {
    std::vector<ConfigSetting> settings;
    for (const auto record : split_fields(out, '\0')) {
        // Each record ends in a NUL: the field after the last one is no setting.
        if (!record.empty()) settings.push_back(config_setting(record));
    }
    return settings;
}

std::optional<bool> git_bool(std::string_view value) {
    const std::string v = ascii_lowercase(value);
    if (v == "true" || v == "yes" || v == "on") return true;
    // Empty text must be caught here, because parse_i64 would give none for it.
    if (v.empty() || v == "false" || v == "no" || v == "off") return false;
    if (auto n = parse_i64(v)) return *n != 0;
    return std::nullopt;
}

std::vector<std::string_view> split_fields(std::string_view text, std::string_view sep) {
    // An empty separator would be found at `start` again and again without moving forward, so the
    // loop would never end.
    if (sep.empty()) return {text};
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(sep, start);
        if (end == std::string_view::npos) {
            // The rest is added even when empty, so n separators always give n + 1 fields: "a,,b"
            // gives "a", "" and "b", and empty text gives one empty field.
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + sep.size();
    }
}

std::vector<std::string> collect_trimmed_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode(line);
        if (!line.empty()) out.emplace_back(line);
        // For the last line `end` is the text's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return out;
}

std::string_view without_line_end(std::string_view text) {
    // At most one newline goes, and a CR before it stays.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// Adds no trimming of its own, unlike collect_trimmed_lines, because spaces at either end can
// belong to a name.
std::vector<std::string> collect_name_lines(std::string_view text) {
    std::vector<std::string> out;
    for_each_name_line(text, [&](std::string_view line) {
        if (!line.empty()) out.emplace_back(line);
    });
    return out;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_git_space(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_git_space(text[at])) ++at;
        // White space at the end of the text leaves `start` equal to `at`, which must not become
        // an empty word.
        if (at > start) out.push_back(text.substr(start, at - start));
    }
    return out;
}

// Returns the decoded bytes and the index just past the closing quote, so that a caller can go on
// reading there. Text that does not open with a quote, never closes it or holds an unknown escape
// gives none.
std::optional<std::pair<std::string, std::size_t>> unquote_c_style(std::string_view s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') return std::make_pair(std::move(out), i + 1);
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        const char e = s[i];
        switch (e) {
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '"':
            case '\\':
                out.push_back(e);
                break;
            default: {
                // An octal escape has exactly three digits, and a first digit of at most 3 keeps
                // it within one byte (\377 is 255). For example, \303 gives 192 + 0 + 3 = 195, the
                // first byte of a two-byte UTF-8 character.
                if (e < '0' || e > '3' || i + 2 >= s.size()) return std::nullopt;
                const char d1 = s[i + 1], d2 = s[i + 2];
                if (d1 < '0' || d1 > '7' || d2 < '0' || d2 > '7') return std::nullopt;
                out.push_back(static_cast<char>(((e - '0') << 6) | ((d1 - '0') << 3) | (d2 - '0')));
                // Skips two of the three digits; the increment after the switch takes the
                // remaining one.
                i += 2;
            }
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace lb
