#include "src/git/process/parsers.h"

#include <charconv>
#include <limits>

namespace lb {

namespace {

constexpr std::string_view kLogFormat =
    "--format=%H%x00%h%x00%s%x00%b%x00%an%x00%ae%x00%cn%x00%ce%x00%P%x00%at%x00%D";
constexpr std::string_view kStashFormat = "--format=%gd%x00%s%x00%H%x00%at";

// Decodes the UTF-8 sequence at s[i]; `len` gets its length (1 for an invalid byte, which then
// decodes as U+FFFD and is never white space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    len = n;
    return cp;
}

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Calls f(field) for every NUL-separated field of `text`; the text after the last NUL (usually
// empty) is the last field.
template <class F>
void for_each_nul_field(std::string_view text, F&& f) {
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\0', start);
        if (end == std::string_view::npos) {
            f(text.substr(start));
            return;
        }
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

CommitInfo commit_from_fields(const std::string_view (&f)[kLogFields], std::size_t count,
                              std::span<const std::string> remote_names) {
    CommitInfo c;
    c.sha = f[0];
    c.short_sha = f[1];
    c.message = f[2];
    c.body = f[3];
    c.author.name = f[4];
    c.author.email = f[5];
    c.committer.name = f[6];
    c.committer.email = f[7];
    if (count > 8) {
        const std::string_view p = f[8];
        std::size_t i = 0;
        while (i < p.size()) {
            while (i < p.size() && is_ascii_space(p[i])) ++i;
            const std::size_t start = i;
            while (i < p.size() && !is_ascii_space(p[i])) ++i;
            if (i > start) c.parents.emplace_back(p.substr(start, i - start));
        }
    }
    c.timestamp = seconds_to_millis(parse_decimal(f[9]));
    const auto refs = trim_unicode(f[10]);
    if (!refs.empty()) c.refs = parse_ref_decorations(refs, remote_names);
    return c;
}

// Splits a record into at most `N` NUL-separated fields; the count of fields found.
template <std::size_t N>
std::size_t split_record(std::string_view record, std::string_view (&f)[N]) {
    std::size_t n = 0;
    std::size_t start = 0;
    while (n < N) {
        const auto end = record.find('\0', start);
        if (end == std::string_view::npos) {
            f[n++] = record.substr(start);
            break;
        }
        f[n++] = record.substr(start, end - start);
        start = end + 1;
    }
    return n;
}

bool blank_fields(const std::string_view* f, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!trim_unicode(f[i]).empty()) return false;
    return true;
}

// An unsigned 32-bit decimal: an optional "+", then ASCII digits only.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool find_unicode_space(std::string_view s, std::size_t& pos, std::size_t& len) {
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
        if (start + len != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::int64_t parse_decimal(std::string_view s) {
    if (s.empty()) return 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    for (char c : s)
        if (c < '0' || c > '9') return 0;
    // Accumulate negatively so that the most negative value is reachable.
    std::int64_t v = 0;
    for (char c : s) {
        const int d = c - '0';
        if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return 0;
        v = v * 10 - d;
    }
    if (neg) return v;
    if (v == std::numeric_limits<std::int64_t>::min()) return 0;
    return -v;
}

std::int64_t seconds_to_millis(std::int64_t seconds) {
    std::int64_t out;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &out)) return 0;
    return out;
}

std::vector<std::string> build_log_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs) {
    std::vector<std::string> args;
    args.reserve(all_refs ? 8 : 5);
    args.emplace_back("log");
    args.emplace_back("-z");
    args.emplace_back(kLogFormat);
    args.push_back("--max-count=" + std::to_string(max_count));
    args.push_back("--skip=" + std::to_string(skip));
    if (all_refs) {
        // The exclusions must come before --all to apply to it; they keep the program's own
        // references (safety backups, composer runs) out of history.
        args.emplace_back("--exclude=refs/larchbow/*");
        args.emplace_back("--exclude=refs/worktree/larchbow/*");
        args.emplace_back("--all");
    }
    return args;
}

std::vector<std::string> stash_list_args() {
    return {"stash", "list", "-z", std::string(kStashFormat)};
}

CommitInfo parse_log_record(std::string_view record, std::span<const std::string> remote_names) {
    std::string_view f[kLogFields];
    const std::size_t n = split_record(record, f);
    f[0] = trim_unicode(f[0]);
    return commit_from_fields(f, n, remote_names);
}

std::vector<CommitInfo> parse_log_records(std::string_view out, std::span<const std::string> remote_names) {
    std::vector<CommitInfo> commits;
    std::string_view f[kLogFields];
    std::size_t n = 0;
    auto flush = [&] {
        // A record's first field is a hash; anything before it (a line break left by a caller's
        // own formatting) is dropped.
        f[0] = trim_unicode(f[0]);
        if (!blank_fields(f, n)) commits.push_back(commit_from_fields(f, n, remote_names));
        for (auto& x : f) x = {};
        n = 0;
    };
    // Each record is eleven fields, each ended by NUL (ten separators and the record terminator).
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\0', start);
        if (end == std::string_view::npos) {
            f[n++] = out.substr(start);
            break;
        }
        f[n++] = out.substr(start, end - start);
        start = end + 1;
        if (n == kLogFields) flush();
    }
    if (n > 0) flush();
    return commits;
}

std::vector<RefDecoration> parse_ref_decorations(std::string_view field,
                                                 std::span<const std::string> remote_names) {
    std::vector<RefDecoration> refs;
    std::size_t start = 0;
    while (start <= field.size()) {
        auto comma = field.find(',', start);
        if (comma == std::string_view::npos) comma = field.size();
        const auto n = trim_unicode(field.substr(start, comma - start));
        start = comma + 1;
        if (n.empty()) continue;
        RefDecoration r;
        if (starts_with(n, "HEAD -> ")) {
            r.type = RefDecorationKind::Head;
            r.name = n.substr(8);
        } else if (n == "HEAD") {
            r.type = RefDecorationKind::Head;
            r.name = "HEAD";
        } else if (n == "stash" || n == "refs/stash") {
            r.type = RefDecorationKind::Stash;
            r.name = "stash";
        } else if (starts_with(n, "stash@{")) {
            r.type = RefDecorationKind::Stash;
            r.name = n;
        } else if (starts_with(n, "tag: ")) {
            r.type = RefDecorationKind::Tag;
            r.name = n.substr(5);
        } else {
            const auto slash = n.find('/');
            bool remote = false;
            std::string_view prefix;
            if (slash != std::string_view::npos && slash != 0 && slash != n.size() - 1) {
                prefix = n.substr(0, slash);
                if (remote_names.empty()) {
                    remote = prefix == "origin" || prefix == "upstream";
                } else {
                    for (const auto& rn : remote_names)
                        if (rn == prefix) {
                            remote = true;
                            break;
                        }
                }
            }
            r.name = n;
            if (remote) {
                r.type = RefDecorationKind::RemoteBranch;
                r.remote = std::string(prefix);
            } else {
                r.type = RefDecorationKind::Branch;
            }
        }
        refs.push_back(std::move(r));
    }
    return refs;
}

std::optional<StashEntry> parse_stash_record(std::string_view record) {
    if (trim_unicode(record).empty()) return std::nullopt;
    std::string_view f[kStashFields];
    split_record(record, f);
    const auto sel = trim_unicode(f[0]);
    constexpr std::string_view kOpen = "stash@{";
    if (!starts_with(sel, kOpen) || sel.size() < kOpen.size() + 1 || sel.back() != '}') return std::nullopt;
    const auto index = parse_u32(sel.substr(kOpen.size(), sel.size() - kOpen.size() - 1));
    if (!index) return std::nullopt;
    StashEntry e;
    e.index = *index;
    e.message = f[1];
    e.sha = f[2];
    e.date = seconds_to_millis(parse_decimal(f[3]));
    std::string_view rest;
    bool has = false;
    if (starts_with(f[1], "WIP on ")) {
        rest = f[1].substr(7);
        has = true;
    } else if (starts_with(f[1], "On ")) {
        rest = f[1].substr(3);
        has = true;
    }
    if (has) {
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos) rest = rest.substr(0, colon);
        rest = trim_unicode(rest);
        if (!rest.empty()) e.branch = std::string(rest);
    }
    return e;
}

std::vector<StashEntry> parse_stash_records(std::string_view out) {
    std::vector<StashEntry> entries;
    std::size_t start = 0;
    while (start < out.size()) {
        // Four NUL-ended fields per entry.
        std::size_t end = start;
        int fields = 0;
        while (fields < static_cast<int>(kStashFields)) {
            const auto nul = out.find('\0', end);
            if (nul == std::string_view::npos) {
                end = out.size();
                break;
            }
            end = nul + 1;
            ++fields;
        }
        std::string_view record = out.substr(start, end - start);
        if (!record.empty() && record.back() == '\0') record.remove_suffix(1);
        // A line break left between entries belongs to no field.
        while (!record.empty() && is_ascii_space(record.front())) record.remove_prefix(1);
        if (auto e = parse_stash_record(record)) entries.push_back(std::move(*e));
        start = end;
    }
    return entries;
}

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

FileStatus new_parsed_path_entry(std::string path, std::optional<std::string> old_path, char status,
                                 bool staged) {
    FileStatus f;
    f.path = std::move(path);
    f.old_path = std::move(old_path);
    f.status = status_letter(std::string_view(&status, 1));
    f.staged = staged;
    return f;
}

std::vector<std::string_view> split_fields(std::string_view text, char sep) {
    return split_fields(text, std::string_view(&sep, 1));
}

std::vector<std::string_view> split_fields(std::string_view text, std::string_view sep) {
    if (sep.empty()) return {text};
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(sep, start);
        if (end == std::string_view::npos) {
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
        start = end + 1;
    }
    return out;
}

}  // namespace lb
