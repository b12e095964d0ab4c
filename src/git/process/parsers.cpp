#include "src/git/process/parsers.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "src/git/process/record_format.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

std::vector<std::string> parents_of(std::string_view p) {
    const auto words = split_words(p);
    return {words.begin(), words.end()};
}

using Remotes = std::span<const std::string>;

constexpr FormatField<CommitInfo, Remotes> kLogFieldTable[] = {
    {"%H", [](CommitInfo& c, std::string_view v, const Remotes&) { c.sha = trim_unicode(v); }},
    {"%h", [](CommitInfo& c, std::string_view v, const Remotes&) { c.short_sha = v; }},
    {"%s", [](CommitInfo& c, std::string_view v, const Remotes&) { c.message = v; }},
    {"%b", [](CommitInfo& c, std::string_view v, const Remotes&) { c.body = v; }},
    {"%an", [](CommitInfo& c, std::string_view v, const Remotes&) { c.author.name = v; }},
    {"%ae", [](CommitInfo& c, std::string_view v, const Remotes&) { c.author.email = v; }},
    {"%cn", [](CommitInfo& c, std::string_view v, const Remotes&) { c.committer.name = v; }},
    {"%ce", [](CommitInfo& c, std::string_view v, const Remotes&) { c.committer.email = v; }},
    {"%P", [](CommitInfo& c, std::string_view v, const Remotes&) { c.parents = parents_of(v); }},
    {"%at", [](CommitInfo& c, std::string_view v,
               const Remotes&) { c.timestamp = seconds_to_millis(parse_decimal(v)); }},
    {"%D",
     [](CommitInfo& c, std::string_view v, const Remotes& remotes) {
         if (!v.empty()) c.refs = parse_ref_decorations(v, remotes);
     }},
};
constexpr RecordFormat<CommitInfo, Remotes> kLogFormat{kLogFieldTable};

}  // namespace

std::optional<std::uint32_t> stash_selector_position(std::string_view selector) {
    const auto sel = trim_unicode(selector);
    constexpr std::string_view kOpen = "stash@{";
    if (!starts_with(sel, kOpen) || sel.size() < kOpen.size() + 1 || sel.back() != '}') return std::nullopt;
    return parse_u32(sel.substr(kOpen.size(), sel.size() - kOpen.size() - 1));
}

namespace {

// A stash entry and whether its selector named one ("stash@{N}"); others are skipped.
struct StashRow {
    StashEntry entry;
    bool valid = false;
};

constexpr FormatField<StashRow> kStashFieldTable[] = {
    {"%gd",
     [](StashRow& r, std::string_view v, const NoContext&) {
         const auto index = stash_selector_position(v);
         if (!index) return;
         r.entry.index = *index;
         r.valid = true;
     }},
    {"%s",
     [](StashRow& r, std::string_view v, const NoContext&) {
         r.entry.message = v;
         std::string_view rest;
         if (starts_with(v, "WIP on ")) {
             rest = v.substr(7);
         } else if (starts_with(v, "On ")) {
             rest = v.substr(3);
         } else {
             return;
         }
         const auto colon = rest.find(':');
         if (colon != std::string_view::npos) rest = rest.substr(0, colon);
         // A branch's name holds no ASCII white space, and may end in white space of another kind.
         rest = trim_ascii_space(rest);
         if (!rest.empty()) r.entry.branch = std::string(rest);
     }},
    {"%H", [](StashRow& r, std::string_view v, const NoContext&) { r.entry.sha = v; }},
    {"%at", [](StashRow& r, std::string_view v,
               const NoContext&) { r.entry.date = seconds_to_millis(parse_decimal(v)); }},
};
constexpr RecordFormat<StashRow> kStashFormat{kStashFieldTable};

// A record's first field follows the line break the listing puts between records, which the
// reader takes off; the name after the id is read as Git wrote it.
constexpr FormatField<RefRow> kRefRowFields[] = {
    {"%(objectname)", [](RefRow& r, std::string_view v, const NoContext&) { r.id = v; }},
    {"%(refname)", [](RefRow& r, std::string_view v, const NoContext&) { r.name = v; }},
};
constexpr RecordFormat<RefRow> kRefRows{kRefRowFields};

// A "start[,count]" range; a count that is not written stays as it was.
bool read_range(std::string_view r, std::uint32_t& start, std::uint32_t& count) {
    auto comma = r.find(',');
    auto s = parse_u32(r.substr(0, comma));
    if (!s) return false;
    start = *s;
    if (comma == std::string_view::npos) return true;
    r.remove_prefix(comma + 1);
    auto c = parse_u32(r.substr(0, r.find(',')));
    if (!c) return false;
    count = *c;
    return true;
}

}  // namespace

std::string log_format() {
    return kLogFormat.format();
}

GitArgs& add_log_decoration_refs(GitArgs& args) {
    // Named references outrank the configuration's exclusions, and leave out every reference they
    // do not name: these are the ones Git decorates when nothing is named or configured.
    return args.add("--decorate-refs=HEAD")
        .add("--decorate-refs=refs/heads")
        .add("--decorate-refs=refs/tags")
        .add("--decorate-refs=refs/remotes")
        .add("--decorate-refs=refs/stash")
        .add("--decorate-refs=refs/replace");
}

GitArgs build_log_args(std::uint32_t max_count, std::uint32_t skip, bool all_refs) {
    GitArgs args{"log", "-z"};
    args.option("--format=", log_format());
    args.option("--max-count=", std::uint64_t{max_count});
    // Git keeps the skip in a signed 32-bit number: a larger one wraps round to a count that skips
    // nothing. No history holds that many commits, so the largest count Git takes is past its end
    // as well.
    args.option("--skip=",
                std::uint64_t{std::min<std::uint32_t>(skip, std::numeric_limits<std::int32_t>::max())});
    add_log_decoration_refs(args);
    if (all_refs) {
        // The exclusions must come before --all to apply to it; they keep the program's own
        // references (safety backups, composer runs) out of history.
        args.add("--exclude=refs/larchbow/*").add("--exclude=refs/worktree/larchbow/*").add("--all");
    }
    return args;
}

GitArgs stash_list_args() {
    GitArgs args{"stash", "list", "-z"};
    args.option("--format=", kStashFormat.format());
    return args;
}

std::vector<CommitInfo> parse_log_records(std::string_view out, std::span<const std::string> remote_names) {
    return kLogFormat.read_all(out, remote_names);
}

CommitInfo parse_log_record(std::string_view record, std::span<const std::string> remote_names) {
    std::vector<std::string_view> f;
    NulFields fields(record);
    while (f.size() < kLogFormat.field_count()) {
        auto v = fields.next();
        if (!v) break;
        f.push_back(*v);
    }
    return kLogFormat.read_record(f, remote_names);
}

std::vector<RefDecoration> parse_ref_decorations(std::string_view field,
                                                 std::span<const std::string> remote_names) {
    // Git joins the names with ", ", which no reference name holds: Git refuses ASCII white space in
    // one, so that is all taken off a name, and a comma or white space of another kind (a no-break
    // space) stays in it.
    constexpr std::string_view kSeparator = ", ";
    std::vector<RefDecoration> refs;
    std::size_t start = 0;
    while (start <= field.size()) {
        auto end = field.find(kSeparator, start);
        if (end == std::string_view::npos) end = field.size();
        const auto n = trim_ascii_space(field.substr(start, end - start));
        start = end + kSeparator.size();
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

std::vector<StashEntry> parse_stash_records(std::string_view out) {
    std::vector<StashEntry> entries;
    kStashFormat.read(out, {}, [&](StashRow&& r) {
        if (r.valid) entries.push_back(std::move(r.entry));
    });
    return entries;
}

std::optional<HunkRange> read_hunk_header(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 2 || !starts_with(line, "@@ ")) return std::nullopt;
    auto body = line.substr(3);
    // A section heading behind the closing "@@" is the file's own text ("- item" in Markdown).
    if (auto close = body.find(" @@"); close != std::string_view::npos) body = body.substr(0, close);
    HunkRange r;
    bool old_read = false, new_read = false;
    std::size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
        auto j = i;
        while (j < body.size() && body[j] != ' ' && body[j] != '\t') ++j;
        auto word = body.substr(i, j - i);
        i = j;
        if (word.empty()) continue;
        if (word.front() == '-') {
            if (!read_range(word.substr(1), r.old_start, r.old_lines)) return std::nullopt;
            old_read = true;
        } else if (word.front() == '+') {
            if (!read_range(word.substr(1), r.new_start, r.new_lines)) return std::nullopt;
            new_read = true;
        }
    }
    if (!old_read || !new_read || (r.old_start == 0 && r.new_start == 0)) return std::nullopt;
    return r;
}

std::optional<RawChange> read_raw_change(std::string_view head, NulFields& fields) {
    if (!starts_with(head, ":")) return std::nullopt;
    std::string_view words[5];
    std::size_t n = 0;
    for (std::string_view rest = head.substr(1);;) {
        if (n == 5) return std::nullopt;
        const auto sp = rest.find(' ');
        words[n++] = rest.substr(0, sp);
        if (sp == std::string_view::npos) break;
        rest.remove_prefix(sp + 1);
    }
    if (n != 5 || words[4].empty()) return std::nullopt;
    RawChange c{words[0], words[1], words[2], words[3], words[4], {}, std::nullopt};
    auto first = fields.next();
    if (!first) return std::nullopt;
    if (c.status.front() == 'R' || c.status.front() == 'C') {
        auto second = fields.next();
        if (!second) return std::nullopt;
        c.old_path = *first;
        c.path = *second;
    } else {
        c.path = *first;
    }
    return c;
}

GitArgs ref_rows_args() {
    GitArgs args{"for-each-ref"};
    args.option("--format=", kRefRows.format(FormatStyle::RefListing));
    return args;
}

std::vector<RefRow> parse_ref_rows(std::string_view out) {
    return kRefRows.read_all(out);
}

void append_index_info(std::string& out, std::string_view mode, std::string_view id, std::string_view path) {
    out.append(mode);
    out.push_back(' ');
    out.append(id);
    out.push_back('\t');
    out.append(path);
    out.push_back('\0');
}

}  // namespace lb
