/*
 * Builds and reads the texts exchanged with Git around patches. Line staging takes its apply
 * arguments from here, and has two readers for the output of runs that only inspect the patch.
 * Patch making first splits a patch into sections with their names, then turns the names of
 * sections that aren't UTF-8 into attribute lines for a second diff run. The functions share no
 * state, and a section's text is a view into the patch it was split from.
 */
#include "src/git/diff/patch_text.h"

#include <optional>

#include "src/git/diff/unified_diff.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// Strips a CR, then the quoting or a closing tab, then the prefix: "a/src/x.c" with "a/" gives
// "src/x.c". None means a broken quote or a missing prefix, and the section then falls back to the
// name in its "diff --git" line.
std::optional<std::string> header_name(std::string_view v, std::string_view prefix) {
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    std::string name;
    if (!v.empty() && v.front() == '"') {
        auto q = unquote_c_style(v);
        if (!q) return std::nullopt;
        name = std::move(q->first);
    } else {
        // Git ends an unquoted name that holds a blank with a tab on the "---" and "+++" lines; it
        // isn't part of the name.
        if (!v.empty() && v.back() == '\t') v.remove_suffix(1);
        name = std::string(v);
    }
    if (!prefix.empty()) {
        if (!name.starts_with(prefix)) return std::nullopt;
        name.erase(0, prefix.size());
    }
    return name;
}

}  // namespace

GitArgs apply_lines_args(bool reverse, bool worktree) {
    // `reverse` has no say here: a work-tree run is a discard, so it is reversed in either case.
    // `--recount` makes Git work out the hunk line counts itself, as a patch of selected lines may
    // not match its headers.
    if (worktree) return {"apply", "--recount", "--reverse", "--whitespace=nowarn", "-"};
    GitArgs a{"apply", "--cached", "--recount"};
    a.add_if(reverse, "--reverse").add("--whitespace=nowarn").add("-");
    return a;
}

std::vector<std::string> apply_numstat_names(std::string_view out) {
    std::vector<std::string> names;
    NulFields fields(out);
    auto next = [&] { return fields.next(); };
    while (auto tok = next()) {
        if (tok->empty()) continue;
        auto t1 = tok->find('\t');
        // A missing first tab carries npos over to t2, so the one test below catches a record with
        // no tab or just one.
        auto t2 = t1 == std::string_view::npos ? t1 : tok->find('\t', t1 + 1);
        if (t2 == std::string_view::npos) {
            // Not a numstat record: keep it, so that the caller refuses what it can't read.
            names.emplace_back(*tok);
            continue;
        }
        auto name = tok->substr(t2 + 1);
        if (!name.empty()) {
            names.emplace_back(name);
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (auto n = next()) names.emplace_back(*n);
        }
    }
    return names;
}

bool summary_renames_or_copies(std::string_view summary) {
    // " rename <names> (<score>%)" and " copy <names> (<score>%)", one line per section.
    std::size_t pos = 0;
    while (pos < summary.size()) {
        auto nl = summary.find('\n', pos);
        auto line = summary.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.starts_with(" rename ") || line.starts_with(" copy ")) return true;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return false;
}

std::vector<PatchSection> split_patch_sections(std::string_view patch) {
    std::vector<PatchSection> out;
    std::size_t start = std::string_view::npos;
    bool in_header = false;
    std::optional<std::string> old_name, new_name;
    std::string_view git_line;
    // Ends the open section just before `end`. Text ahead of the first "diff --git" line belongs
    // to no section and is dropped, since `start` is still npos then.
    auto close = [&](std::size_t end) {
        if (start == std::string_view::npos) return;
        PatchSection s;
        s.text = patch.substr(start, end - start);
        auto fallback = name_from_git_line(git_line).value_or(std::string());
        s.old_path = old_name ? *old_name : fallback;
        s.new_path = new_name ? *new_name : fallback;
        out.push_back(std::move(s));
        start = std::string_view::npos;
    };
    std::size_t pos = 0;
    while (pos < patch.size()) {
        auto nl = patch.find('\n', pos);
        auto line_end = nl == std::string_view::npos ? patch.size() : nl;
        auto line = patch.substr(pos, line_end - pos);
        const auto line_start = pos;
        pos = nl == std::string_view::npos ? patch.size() : nl + 1;
        // Lines within a hunk start with a blank, '+', '-' or '\', so file content can't be taken
        // for the start of a section.
        if (line.starts_with("diff --git ")) {
            close(line_start);
            start = line_start;
            in_header = true;
            old_name.reset();
            new_name.reset();
            git_line = line.substr(11);
            if (!git_line.empty() && git_line.back() == '\r') git_line.remove_suffix(1);
            continue;
        }
        if (!in_header) continue;
        // Names are read only up to the first hunk or binary part. Past it, a removed line "-- x"
        // shows up as "--- x" and would overwrite the old name.
        if (line.starts_with("@@ ") || line.starts_with("GIT binary patch") ||
            line.starts_with("Binary files ")) {
            in_header = false;
        } else if (line.starts_with("--- ")) {
            // For an added file the old name stays unset, so it comes from the "diff --git" line
            // and not from "/dev/null".
            if (line.substr(4) != "/dev/null") old_name = header_name(line.substr(4), "a/");
        } else if (line.starts_with("+++ ")) {
            if (line.substr(4) != "/dev/null") new_name = header_name(line.substr(4), "b/");
        } else if (line.starts_with("rename from ")) {
            old_name = header_name(line.substr(12), "");
        } else if (line.starts_with("rename to ")) {
            new_name = header_name(line.substr(10), "");
        } else if (line.starts_with("copy from ")) {
            old_name = header_name(line.substr(10), "");
        } else if (line.starts_with("copy to ")) {
            new_name = header_name(line.substr(8), "");
        }
    }
    close(patch.size());
    return out;
}

// Escapes twice, in this order: first for the glob, then for the C quoting, which doubles the
// glob's own backslashes. The path x[1].txt becomes the pattern /x\[1].txt and is written as
// "/x\\[1].txt".
std::string binary_attribute_line(std::string_view path) {
    std::string pattern = "/";
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    static constexpr char kOct[] = "01234567";
    std::string line = "\"";
    // Bytes are taken as unsigned so that those from 0x80 up give valid digit indexes: 0xE9 splits
    // into 3, 5 and 1 and is written as \351.
    for (unsigned char c : pattern) {
        if (c == '"' || c == '\\') {
            line.push_back('\\');
            line.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f) {
            line.push_back('\\');
            line.push_back(kOct[c >> 6]);
            line.push_back(kOct[(c >> 3) & 7]);
            line.push_back(kOct[c & 7]);
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    line += "\" -diff\n";
    return line;
}

}  // namespace lb
