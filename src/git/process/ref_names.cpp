#include "src/git/process/ref_names.h"

#include <algorithm>
#include <map>

#include "records/utf8.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kLocalBranches = "refs/heads/";

// Git reads a whole object id as that object before any reference, and "HEAD" ("@") as the
// repository's own HEAD; a full reference name is taken by the first of its rules. A blank, a control
// character or a pattern's character is in no reference's name.
bool names_a_reference(std::string_view n) {
    if (n.empty() || n == "HEAD" || n == "@" || n.starts_with("refs/")) return false;
    if ((n.size() == 40 || n.size() == kLongestObjectId) && is_hex(n)) return false;
    return std::none_of(n.begin(), n.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F || c == ' ' || c == '?' || c == '*' || c == '[' || c == '\\';
    });
}

// The name a side of a range starts with: up to its first suffix ("~", "^", "@{").
std::string_view leading_name(std::string_view side) {
    if (side.starts_with('^')) side.remove_prefix(1);
    const auto suffix = std::min(side.find_first_of("~^"), side.find("@{"));
    return side.substr(0, suffix);
}

}  // namespace

std::vector<std::string> references_tried(std::string_view name) {
    const std::string n(name);
    return {"refs/" + n, "refs/tags/" + n, std::string(kLocalBranches) + n, "refs/remotes/" + n,
            "refs/remotes/" + n + "/HEAD"};
}

std::vector<std::string_view> names_looked_up(std::string_view revision) {
    // What follows a ":" is a path in the tree named before it, or a search of the messages.
    std::string_view named = revision.substr(0, revision.find(':'));
    std::vector<std::string_view> out;
    const auto range = named.find("..");
    std::string_view sides[2] = {named, {}};
    if (range != std::string_view::npos) {
        sides[0] = named.substr(0, range);
        sides[1] = named.substr(range + 2);
        if (sides[1].starts_with('.')) sides[1].remove_prefix(1);
    }
    for (const auto side : sides) {
        const auto n = leading_name(side);
        if (names_a_reference(n) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
}

std::string ambiguous_name_text(std::string_view name, std::vector<std::string> refs) {
    std::sort(refs.begin(), refs.end());
    std::string m = "'" + sanitize_utf8(name) + "' names ";
    if (refs.size() == 2) m += "both ";
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i) m += i + 1 == refs.size() ? " and " : ", ";
        m += sanitize_utf8(refs[i]);
    }
    return m + ": send the full name";
}

Result<void> refuse_ambiguous_names(const RepoHandle& repo, std::span<const std::string_view> revisions,
                                    NameReading reading) {
    std::vector<std::string_view> names;
    for (const auto rev : revisions) {
        for (const auto n : names_looked_up(rev)) {
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
    }
    if (names.empty()) return {};
    // Each reference Git would try for each name, and which name tries it. A pattern of
    // for-each-ref also lists what lies below it, which no rule names: only whole names count.
    std::map<std::string, std::vector<std::string_view>, std::less<>> tried;
    GitArgs args{"for-each-ref"};
    args.option("--format=", "%(refname)");
    for (const auto n : names) {
        auto candidates = references_tried(n);
        // refs/remotes/<n>/HEAD lies below the pattern refs/remotes/<n>.
        for (std::size_t i = 0; i + 1 < candidates.size(); ++i)
            args.add(ProgramArg::made_here(candidates[i]));
        for (auto& c : candidates) tried[std::move(c)].push_back(n);
    }
    std::map<std::string_view, std::vector<std::string>> answering;
    LineStream lines;
    const auto take = [&](std::string_view ref) {
        const auto it = tried.find(ref);
        if (it == tried.end()) return;
        for (const auto n : it->second) answering[n].push_back(it->first);
    };
    GitCall call(std::move(args));
    call.on_stdout = [&](std::string_view piece) { lines.feed(piece, take); };
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    lines.finish(take);
    for (const auto n : names) {
        const auto it = answering.find(n);
        if (it == answering.end() || it->second.size() < 2) continue;
        // The field takes the local branch of the name whenever there is one.
        if (reading == NameReading::BranchFirst &&
            std::find(it->second.begin(), it->second.end(), std::string(kLocalBranches) + std::string(n)) !=
                it->second.end())
            continue;
        return with_repo_id(invalid_argument_error(ambiguous_name_text(n, it->second)), repo.repo_id);
    }
    return {};
}

}  // namespace lb
