/*
 * Turns the output of one diff-tree run into a list of changed files with their line counts. The
 * parser walks the tokens once: one that starts with ':' opens a raw record and becomes a list
 * entry, while another is read as a numstat record and stored in a map by name. The two are joined
 * by path after the loop, so the counts may come later than the entries they belong to.
 */
#include "src/git/diff/commit_files.h"

#include <unordered_map>

#include "src/git/process/plumbing_formats.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// Git's "-" for a binary file, like anything else unreadable, counts as 0.
std::uint32_t count_field(std::string_view s) {
    return parse_u32(s).value_or(0);
}

struct Counts {
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
};

}  // namespace

GitArgs commit_files_args(const CheckedName& sha) {
    GitArgs a{"diff-tree", "-M", "--no-commit-id", "-r", "--root", "--diff-merges=first-parent", "--raw",
              "--numstat", "-z"};
    a.add(sha);
    return a;
}

std::vector<CommitFileChange> parse_commit_files(std::string_view out) {
    std::vector<CommitFileChange> files;
    // The keys are views, not copies, so the text behind `out` must stay alive until the join at
    // the end is done.
    std::unordered_map<std::string_view, Counts> counts;
    NulFields fields(out);
    auto next = [&] { return fields.next(); };
    while (auto tok = next()) {
        if (tok->empty()) continue;
        if (tok->front() == ':') {
            auto raw = read_raw_change(*tok, fields);
            if (!raw) continue;
            CommitFileChange c;
            c.status = std::string(status_letter(raw->status));
            // A copy is listed under its source, a rename under its new name.
            if (raw->old_path && c.status == "R") {
                c.path = std::string(raw->path);
                c.old_path = std::string(*raw->old_path);
            } else {
                c.path = std::string(raw->old_path.value_or(raw->path));
            }
            files.push_back(std::move(c));
            continue;
        }
        // "<added>\t<deleted>\t<name>", or "<added>\t<deleted>\t" followed by the former and the
        // new name of a rename or copy.
        auto t1 = tok->find('\t');
        if (t1 == std::string_view::npos) continue;
        auto t2 = tok->find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        Counts c{count_field(tok->substr(0, t1)), count_field(tok->substr(t1 + 1, t2 - t1 - 1))};
        auto name = tok->substr(t2 + 1);
        // For "3\t1\t", t1 is 1 and t2 is 3, so the name is empty and the next two tokens hold the
        // names. The second is the key, because a rename's entry carries its new name in `path`.
        if (name.empty()) {
            if (!next()) break;
            auto to = next();
            if (!to) break;
            name = *to;
        }
        counts[name] = c;
    }
    for (auto& f : files) {
        if (auto it = counts.find(f.path); it != counts.end()) {
            f.additions = it->second.additions;
            f.deletions = it->second.deletions;
        }
    }
    return files;
}

}  // namespace lb
