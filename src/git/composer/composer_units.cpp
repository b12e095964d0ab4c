// The staged difference between two trees cut into units: one whole-file unit per file, or one
// unit per hunk for a plain text edit. Paths come only from the raw listing (NUL-separated, never
// quoted); the patch gives the sections and hunks, matched to the raw records by count.
#include <utility>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/composer/composer.h"

namespace lb {

namespace {

constexpr std::string_view kMismatch = "Composer diff mismatch";
constexpr std::string_view kNonUtf8 = "Composer does not support non-UTF-8 file names";
constexpr std::string_view kSubmodule = "Composer does not support staged submodule changes";
constexpr std::size_t kUnitTextLimit = 20000;

GitCommandError mismatch() {
    return git_error(ErrorCode::GitCommandFailed, kMismatch);
}

// Settings of the user that would change the listings' shape.
void pin_diff_config(GitArgs& a) {
    a.add("-c").add("diff.noprefix=false");
    a.add("-c").add("diff.mnemonicPrefix=false");
    a.add("-c").add("diff.suppressBlankEmpty=false");
    a.add("-c").add("core.quotePath=true");
    a.add("-c").add("diff.renameLimit=0");
    a.add("-c").add("diff.relative=false");
}

Result<std::string> take_raw_path(const std::optional<std::string_view>& field) {
    if (!field) return mismatch();
    if (!is_valid_utf8(*field)) return invalid_argument_error(kNonUtf8);
    return std::string(*field);
}

bool starts_with_bytes(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

}  // namespace

namespace {

// The start both listings share: the pinned settings, then a diff that finds renames and writes
// full object ids, whatever the user's configuration says.
GitArgs composer_diff_args() {
    GitArgs args;
    pin_diff_config(args);
    args.add("diff").add("--no-color").add("--no-ext-diff").add("--no-textconv").add("-M").add("--full-index");
    return args;
}

}  // namespace

GitArgs composer_raw_args(const ObjectId& a, const ObjectId& b) {
    GitArgs args = composer_diff_args();
    args.add("--no-abbrev").add("--raw").add("-z").add(a).add(b);
    return args;
}

GitArgs composer_patch_args(const ObjectId& a, const ObjectId& b) {
    GitArgs args = composer_diff_args();
    args.add("--src-prefix=a/").add("--dst-prefix=b/").add("--unified=3").add(a).add(b);
    return args;
}

Result<std::vector<ComposerRawRecord>> parse_composer_raw(std::string_view raw) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; start < raw.size();) {
        const auto nul = raw.find('\0', start);
        if (nul == std::string_view::npos) {
            fields.push_back(raw.substr(start));
            break;
        }
        fields.push_back(raw.substr(start, nul - start));
        start = nul + 1;
    }
    std::vector<ComposerRawRecord> out;
    std::size_t i = 0;
    const auto field_at = [&](std::size_t k) -> std::optional<std::string_view> {
        if (k < fields.size()) return fields[k];
        return std::nullopt;
    };
    while (i < fields.size()) {
        const std::string_view header = fields[i];
        if (header.empty()) {
            ++i;
            continue;
        }
        if (!is_valid_utf8(header) || header.front() != ':') return mismatch();
        std::vector<std::string_view> parts;
        std::string_view rest = header.substr(1);
        for (;;) {
            const auto sp = rest.find(' ');
            parts.push_back(rest.substr(0, sp));
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
        if (parts.size() != 5 || parts[4].empty()) return mismatch();
        ComposerRawRecord rec;
        rec.old_mode = parts[0];
        rec.new_mode = parts[1];
        rec.old_sha = parts[2];
        rec.new_sha = parts[3];
        rec.status = parts[4].front();
        auto first = take_raw_path(field_at(i + 1));
        if (!first) return std::move(first).error();
        if (rec.status == 'R' || rec.status == 'C') {
            auto second = take_raw_path(field_at(i + 2));
            if (!second) return std::move(second).error();
            rec.old_path = std::move(*first);
            rec.path = std::move(*second);
            i += 3;
        } else {
            rec.path = std::move(*first);
            i += 2;
        }
        out.push_back(std::move(rec));
    }
    return out;
}

std::optional<ComposerHunkRange> parse_hunk_range(std::string_view text) {
    const auto number = [](std::string_view s) -> std::optional<std::uint32_t> {
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            if (v > 0xFFFFFFFFull) return std::nullopt;
        }
        return static_cast<std::uint32_t>(v);
    };
    const auto comma = text.find(',');
    auto start = number(text.substr(0, comma));
    if (!start) return std::nullopt;
    if (comma == std::string_view::npos) return ComposerHunkRange{*start, 1};
    auto lines = number(text.substr(comma + 1));
    if (!lines) return std::nullopt;
    return ComposerHunkRange{*start, *lines};
}

std::string cap_unit_text(std::string_view bytes) {
    if (bytes.size() <= kUnitTextLimit) return sanitize_utf8(bytes);
    std::string out = sanitize_utf8(bytes.substr(0, kUnitTextLimit));
    out.append("\n\xE2\x80\xA6 (truncated)");
    return out;
}

std::string rebase_hunk_header(std::string_view hunk, std::uint32_t new_start) {
    const auto nl = hunk.find('\n');
    const std::string first = sanitize_utf8(hunk.substr(0, nl));
    std::vector<std::string> pieces;
    std::string_view rest = first;
    for (;;) {
        const auto sp = rest.find(' ');
        pieces.emplace_back(rest.substr(0, sp));
        if (sp == std::string_view::npos) break;
        rest.remove_prefix(sp + 1);
    }
    if (pieces.size() >= 3) {
        std::string range = "+" + std::to_string(new_start);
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
    const std::string_view line = hunk.substr(0, hunk.find('\n'));
    if (!is_valid_utf8(line) || line.size() < 3 || line.substr(0, 3) != "@@ ") return mismatch();
    std::string_view rest = line.substr(3);
    const auto sp = rest.find(' ');
    if (sp == std::string_view::npos || sp == 0 || rest.front() != '-') return mismatch();
    const auto old_range = parse_hunk_range(rest.substr(1, sp - 1));
    if (!old_range) return mismatch();
    rest.remove_prefix(sp + 1);
    const std::string_view second = rest.substr(0, rest.find(' '));
    if (second.empty() || second.front() != '+') return mismatch();
    const auto new_range = parse_hunk_range(second.substr(1));
    if (!new_range) return mismatch();
    ComposerUnitEntry e;
    e.unit = {rec.path + "#" + std::to_string(k), rec.path, std::nullopt, "hunk", "M", cap_unit_text(hunk)};
    e.header = std::string(header);
    e.hunk = std::string(hunk);
    e.raw = rec;
    e.old_lines = old_range->lines;
    e.new_start = new_range->start;
    e.new_lines = new_range->lines;
    return e;
}

}  // namespace

Result<std::vector<ComposerUnitEntry>> parse_composer_patch(const std::vector<ComposerRawRecord>& records,
                                                            std::string_view patch) {
    const auto starts = section_starts(patch);
    std::size_t wanted = records.size();
    for (const auto& r : records)
        if (r.status == 'T') ++wanted;
    if (starts.size() != wanted) return mismatch();
    const auto section_end = [&](std::size_t s) { return s + 1 < starts.size() ? starts[s + 1] : patch.size(); };

    std::vector<ComposerUnitEntry> out;
    std::size_t s = 0;
    for (const auto& rec : records) {
        const std::size_t begin = starts[s];
        s += rec.status == 'T' ? 2 : 1;
        const std::string_view section = patch.substr(begin, section_end(s - 1) - begin);
        if (rec.old_mode == "160000" || rec.new_mode == "160000") return invalid_argument_error(kSubmodule);
        const auto hunks = hunk_starts(section);
        const std::string_view header = section.substr(0, hunks.empty() ? section.size() : hunks.front());
        const bool by_hunk = rec.status == 'M' && rec.old_mode == rec.new_mode && rec.old_mode != "120000" &&
                             rec.new_mode != "120000" && !header_says_binary(header) && !hunks.empty();
        if (!by_hunk) {
            ComposerUnitEntry e;
            e.unit = {rec.path, rec.path, rec.old_path, "whole", std::string(1, rec.status), cap_unit_text(section)};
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

Result<std::vector<ComposerUnitEntry>> composer_collect_units(const RepoHandle& repo, const ObjectId& side_a,
                                                              const ObjectId& side_b) {
    auto raw = git_run_env(repo, composer_raw_args(side_a, side_b));
    if (!raw) return std::move(raw).error();
    auto patch = git_run_env(repo, composer_patch_args(side_a, side_b));
    if (!patch) return std::move(patch).error();
    auto records = parse_composer_raw(*raw);
    if (!records) return std::move(records).error();
    return parse_composer_patch(*records, *patch);
}

}  // namespace lb
