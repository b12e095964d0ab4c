// The staged difference between two trees cut into units: one whole-file unit per file, or one
// unit per hunk for a plain text edit. Paths come only from the raw listing (NUL-separated, never
// quoted); the patch gives the sections and hunks, matched to the raw records by count.
#include <utility>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/composer/composer.h"
#include "src/git/process/plumbing_formats.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kMismatch = "Composer diff mismatch";
constexpr std::string_view kNonUtf8 = "Composer does not support non-UTF-8 file names";
constexpr std::string_view kSubmodule = "Composer does not support staged submodule changes";
constexpr std::size_t kUnitTextLimit = 20000;

// The shared answer when a listing can't be read or the raw and patch listings disagree.
GitCommandError mismatch() {
    return git_error(ErrorCode::GitCommandFailed, kMismatch);
}

// Refuses a name that isn't UTF-8 instead of repairing it, because the path is later written back
// into an index and must name the same file.
Result<std::string> take_raw_path(std::string_view field) {
    if (!is_valid_utf8(field)) return invalid_argument_error(kNonUtf8);
    return std::string(field);
}

bool starts_with_bytes(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

// The start both listings share: a diff that finds renames and writes full object ids, whatever
// the user's configuration says.
GitArgs composer_diff_args() {
    return {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "--full-index"};
}

// Settings of the user that would change the listings' shape (quoting is pinned for every run).
GitCall composer_diff_call(GitArgs args) {
    // Both listings take the same settings, since records and sections are matched by position and
    // a difference in rename finding or path scope would break the pairing.
    GitCall call(std::move(args));
    call.output = GitCall::Bytes;
    call.config = {{"diff.noprefix", "false"},   {"diff.mnemonicPrefix", "false"}, {"diff.suppressBlankEmpty", "false"},
                   {"diff.renameLimit", "0"},    {"diff.relative", "false"}};
    return call;
}

}  // namespace

GitCall composer_raw_call(const ObjectId& a, const ObjectId& b) {
    GitArgs args = composer_diff_args();
    args.add("--no-abbrev").add("--raw").add("-z").add(a).add(b);
    return composer_diff_call(std::move(args));
}

GitCall composer_patch_call(const ObjectId& a, const ObjectId& b) {
    GitArgs args = composer_diff_args();
    args.add("--src-prefix=a/").add("--dst-prefix=b/").add("--unified=3").add(a).add(b);
    return composer_diff_call(std::move(args));
}

// Each record is a head field followed by its path fields. read_raw_change takes the paths from
// the same cursor, so the next turn of the loop starts at the next record's head.
Result<std::vector<ComposerRawRecord>> parse_composer_raw(std::string_view raw) {
    std::vector<ComposerRawRecord> out;
    NulFields fields(raw);
    while (auto head = fields.next()) {
        if (head->empty()) continue;
        if (!is_valid_utf8(*head)) return mismatch();
        const auto change = read_raw_change(*head, fields);
        if (!change) return mismatch();
        ComposerRawRecord rec;
        rec.old_mode = change->old_mode;
        rec.new_mode = change->new_mode;
        rec.old_sha = change->old_id;
        rec.new_sha = change->new_id;
        // Only the letter is kept: a rename's "R087" becomes 'R', without its similarity score.
        rec.status = change->status.front();
        if (change->old_path) {
            auto from = take_raw_path(*change->old_path);
            if (!from) return std::move(from).error();
            rec.old_path = std::move(*from);
        }
        auto path = take_raw_path(change->path);
        if (!path) return std::move(path).error();
        rec.path = std::move(*path);
        out.push_back(std::move(rec));
    }
    return out;
}

std::string composer_whole_unit_id(std::string_view path) {
    // A hunk's id is its file's path, "#" and a number; a file's own id is its path unless that
    // ends in "#" and digits (or a bare "#"), which would read as such an id. Those take one more
    // "#": no id then ends in "#<digits>", and no two files share an id.
    const auto hash = path.find_last_of('#');
    // For "notes#12" only digits follow the last "#", so the id becomes "notes#12#"; "notes#b"
    // stays as it is. After a bare trailing "#" the search starts at the end and finds nothing,
    // which counts as a match too.
    const bool looks_like_hunk = hash != std::string_view::npos &&
                                 path.find_first_not_of("0123456789", hash + 1) == std::string_view::npos;
    std::string id(path);
    if (looks_like_hunk) id.push_back('#');
    return id;
}

// Shortens only the text given out with the unit; planning uses the full bytes kept in the entry's
// hunk. The cut may fall inside a multibyte character, so cleaning comes after it. The note is
// added on top of the limit.
std::string cap_unit_text(std::string_view bytes) {
    if (bytes.size() <= kUnitTextLimit) return sanitize_utf8(bytes);
    std::string out = sanitize_utf8(bytes.substr(0, kUnitTextLimit));
    out.append("\n\xE2\x80\xA6 (truncated)");
    return out;
}

// Replaces only the start of the new side. With new_start 10, "@@ -10,3 +12,4 @@ int f()" becomes
// "@@ -10,3 +10,4 @@ int f()". The body, from the first newline on, is copied byte for byte.
std::string rebase_hunk_header(std::string_view hunk, std::uint32_t new_start) {
    const auto nl = hunk.find('\n');
    const std::string first = sanitize_utf8(hunk.substr(0, nl));
    std::vector<std::string> pieces;
    std::string_view rest = first;
    // Two spaces in a row give an empty piece, so joining with single spaces later restores the
    // line's spacing exactly.
    for (;;) {
        const auto sp = rest.find(' ');
        pieces.emplace_back(rest.substr(0, sp));
        if (sp == std::string_view::npos) break;
        rest.remove_prefix(sp + 1);
    }
    if (pieces.size() >= 3) {
        std::string range = "+" + std::to_string(new_start);
        // A range without a comma means one line, and it stays without one.
        const auto comma = pieces[2].find(',');
        if (comma != std::string::npos) range += pieces[2].substr(comma);
        pieces[2] = std::move(range);
    }
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.push_back(' ');
        out += pieces[i];
    }
    if (nl != std::string_view::npos) out.append(hunk.substr(nl));
    return out;
}

namespace {

// The offsets where the patch's file sections start.
std::vector<std::size_t> section_starts(std::string_view patch) {
    // Content lines in a patch begin with a space, "+", "-" or a backslash, so file text that
    // contains these words can't pass for a new section.
    constexpr std::string_view kDiff = "diff --git ";
    std::vector<std::size_t> starts;
    if (starts_with_bytes(patch, kDiff)) starts.push_back(0);
    for (std::size_t nl = patch.find('\n'); nl != std::string_view::npos; nl = patch.find('\n', nl + 1))
        if (starts_with_bytes(patch.substr(nl + 1), kDiff)) starts.push_back(nl + 1);
    return starts;
}

bool header_says_binary(std::string_view header) {
    bool binary = false;
    for (std::size_t pos = 0; pos < header.size();) {
        const auto nl = header.find('\n', pos);
        const std::string_view line = header.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        if (starts_with_bytes(line, "Binary files ") || starts_with_bytes(line, "GIT binary patch")) binary = true;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return binary;
}

// Hunk k of a section: from its "@@ " line to the next one or the section's end.
std::vector<std::size_t> hunk_starts(std::string_view section) {
    // As with sections, the marker counts only at the start of a line, where content has its own
    // prefix character. An empty result means a change without text hunks, such as a pure rename
    // or a binary file.
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < section.size();) {
        const auto nl = section.find('\n', pos);
        const std::size_t len = (nl == std::string_view::npos ? section.size() : nl + 1) - pos;
        if (len >= 3 && section.substr(pos, 3) == "@@ ") starts.push_back(pos);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return starts;
}

Result<ComposerUnitEntry> hunk_unit(const ComposerRawRecord& rec, std::string_view header, std::string_view hunk,
                                    std::size_t k) {
    // Only the header line has to be UTF-8; the body may hold other bytes, which e.hunk keeps
    // unchanged for applying.
    const std::string_view line = hunk.substr(0, hunk.find('\n'));
    if (!is_valid_utf8(line)) return mismatch();
    const auto range = read_hunk_header(line);
    if (!range) return mismatch();
    ComposerUnitEntry e;
    // Numbers start at 0 within each file, so the second hunk of a.txt is "a.txt#1".
    e.unit = {rec.path + "#" + std::to_string(k), rec.path, std::nullopt, "hunk", "M", cap_unit_text(hunk)};
    e.header = std::string(header);
    e.hunk = std::string(hunk);
    e.raw = rec;
    // The planner uses these counts to shift later hunks of the file when this one is left out.
    e.old_lines = range->old_lines;
    e.new_start = range->new_start;
    e.new_lines = range->new_lines;
    return e;
}

}  // namespace

Result<std::vector<ComposerUnitEntry>> parse_composer_patch(const std::vector<ComposerRawRecord>& records,
                                                            std::string_view patch) {
    const auto starts = section_starts(patch);
    // Git writes a type change, such as a file turned into a symlink, as two sections: a deletion
    // and a creation. Three records with one 'T' therefore need four sections. This check also
    // keeps starts[s] below in range.
    std::size_t wanted = records.size();
    for (const auto& r : records)
        if (r.status == 'T') ++wanted;
    if (starts.size() != wanted) return mismatch();
    const auto section_end = [&](std::size_t s) { return s + 1 < starts.size() ? starts[s + 1] : patch.size(); };

    std::vector<ComposerUnitEntry> out;
    std::size_t s = 0;
    for (const auto& rec : records) {
        const std::size_t begin = starts[s];
        // s moves on first, so s - 1 is the record's last section. A 'T' at section 2 moves s to
        // 4, and its text runs from the start of section 2 to the end of section 3.
        s += rec.status == 'T' ? 2 : 1;
        const std::string_view section = patch.substr(begin, section_end(s - 1) - begin);
        // Mode 160000 is git's mode for a submodule entry; one such record refuses the whole
        // listing.
        if (rec.old_mode == "160000" || rec.new_mode == "160000") return invalid_argument_error(kSubmodule);
        const auto hunks = hunk_starts(section);
        const std::string_view header = section.substr(0, hunks.empty() ? section.size() : hunks.front());
        // Hunks are split only where content alone changed in a regular text file. Mode changes,
        // symlinks (120000), additions, deletions, renames and binary files stay whole, because
        // the planner stages those by mode and object id rather than by patch.
        const bool by_hunk = rec.status == 'M' && rec.old_mode == rec.new_mode && rec.old_mode != "120000" &&
                             rec.new_mode != "120000" && !header_says_binary(header) && !hunks.empty();
        if (!by_hunk) {
            // Header, hunk and line counts stay unset here: the planner reads only the raw record
            // of a whole unit.
            ComposerUnitEntry e;
            e.unit = {composer_whole_unit_id(rec.path),
                      rec.path,
                      rec.old_path,
                      "whole",
                      std::string(1, rec.status),
                      cap_unit_text(section)};
            e.raw = rec;
            out.push_back(std::move(e));
            continue;
        }
        for (std::size_t k = 0; k < hunks.size(); ++k) {
            const std::size_t end = k + 1 < hunks.size() ? hunks[k + 1] : section.size();
            auto e = hunk_unit(rec, header, section.substr(hunks[k], end - hunks[k]), k);
            if (!e) return std::move(e).error();
            out.push_back(std::move(*e));
        }
    }
    return out;
}

// Both listings compare the same two sides in the same order, which the matching by position
// depends on. Units come out in the order of the raw records, with a file's hunks together and
// ascending, as the planner's offsets require.
Result<std::vector<ComposerUnitEntry>> composer_collect_units(const RepoHandle& repo, const ObjectId& side_a,
                                                              const ObjectId& side_b) {
    auto raw = run_git(repo, composer_raw_call(side_a, side_b));
    if (!raw) return std::move(raw).error();
    auto patch = run_git(repo, composer_patch_call(side_a, side_b));
    if (!patch) return std::move(patch).error();
    auto records = parse_composer_raw(raw->out);
    if (!records) return std::move(records).error();
    return parse_composer_patch(*records, patch->out);
}

}  // namespace lb
