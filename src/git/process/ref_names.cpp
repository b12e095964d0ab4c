#include "src/git/process/ref_names.h"

#include <algorithm>
#include <map>

#include "records/utf8.h"
#include "src/git/process/git_folders.h"
#include "src/git/process/guard.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/repo_reads.h"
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
    if (is_full_object_id(n)) return false;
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

namespace {

// The names of `revisions` that Git looks up among the references, each once.
std::vector<std::string_view> names_in(std::span<const std::string_view> revisions) {
    std::vector<std::string_view> names;
    for (const auto rev : revisions) {
        for (const auto n : names_looked_up(rev)) {
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
    }
    return names;
}

using Answering = std::map<std::string_view, std::vector<std::string>>;

// Git's name for a file of its own folder that it reads as a reference: capitals, "-" and "_"
// ("FETCH_HEAD"). Such a name lives in the work tree's own Git folder, any other in the shared one.
bool pseudo_reference_syntax(std::string_view n) {
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; });
}

// Whether the file `p` reads as a loose reference: a link into "refs/", a "ref:" line or an object
// id followed by nothing or white space. Special files are never opened.
bool reads_as_a_reference(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) {
        if (std::filesystem::read_symlink(p, ec).string().starts_with("refs/") && !ec) return true;
    }
    std::string text;
    bool whole = false;
    if (read_file_start(p, 128, text, whole) != FileRead::Ok) return false;
    if (text.starts_with("ref:")) return true;
    for (const std::size_t len : {std::size_t{40}, kLongestObjectId}) {
        if (text.size() < len || !is_hex(std::string_view(text).substr(0, len))) continue;
        if (text.size() == len || is_git_space(text[len])) return true;
    }
    return false;
}

// Before any reference under "refs/", Git tries the name itself as a file of its folder: a branch
// "shallow" of a shallow clone, or "FETCH_HEAD" after a fetch, reaches what that file holds. Each
// name that some reference answers to gains that file when it reads as a reference.
Result<void> add_files_of_git_folder(const RepoHandle& repo, Answering& answering) {
    if (answering.empty()) return {};
    std::filesystem::path own;
    std::filesystem::path shared;
    if (auto folders = git_folders_of(repo.path)) {
        own = std::move(folders->git_dir);
        shared = std::move(folders->common_dir);
    } else {
        auto dir = rev_parse_git_dir(repo);
        if (!dir) return std::move(dir).error();
        auto common = rev_parse_git_common_dir(repo);
        if (!common) return std::move(common).error();
        own = std::move(*dir);
        shared = std::move(*common);
    }
    for (auto& [name, refs] : answering) {
        std::string_view rest = name;
        std::filesystem::path file;
        if (pseudo_reference_syntax(name)) {
            file = own / std::string(name);
        } else if (rest.starts_with("main-worktree/") && rest.size() > 14 &&
                   pseudo_reference_syntax(rest.substr(14))) {
            file = shared / std::string(rest.substr(14));
        } else {
            file = shared / std::string(name);
        }
        if (reads_as_a_reference(file)) refs.insert(refs.begin(), std::string(name));
    }
    return {};
}

// A name of hex digits that a reference answers to is also read as the start of an object's id:
// where exactly one object's id starts so, Git takes the reference and warns that the name is
// ambiguous (where several do, the digits name no object). Such a name gains that object
// ("object <id>"): one `rev-parse` run for each.
Result<void> add_objects_of_short_ids(const RepoHandle& repo, Answering& answering) {
    for (auto& entry : answering) {
        const std::string_view name = entry.first;
        // Git reads no start shorter than four digits as an object's id; a whole id never comes here.
        if (!is_object_id_prefix(name, 4, kLongestObjectId - 1)) continue;
        std::size_t objects = 0;
        std::string first;
        LineStream lines;
        const auto take = [&](std::string_view id) {
            if (id.empty()) return;
            if (++objects == 1) first = id;
        };
        GitArgs args{"rev-parse"};
        args.option("--disambiguate=", name);
        GitCall call(std::move(args));
        call.on_stdout = [&](std::string_view piece) { lines.feed(piece, take); };
        if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
        lines.finish(take);
        if (objects == 1) entry.second.push_back("object " + first);
    }
    return {};
}

// For each of `names`, the references Git would try for it that are there: one for-each-ref run.
Result<Answering> answering_references(const RepoHandle& repo, const std::vector<std::string_view>& names) {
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
    Answering answering;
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
    if (auto files = add_files_of_git_folder(repo, answering); !files) return std::move(files).error();
    if (auto ids = add_objects_of_short_ids(repo, answering); !ids) return std::move(ids).error();
    return answering;
}

const std::vector<std::string>* several(const Answering& answering, std::string_view name) {
    const auto it = answering.find(name);
    return it == answering.end() || it->second.size() < 2 ? nullptr : &it->second;
}

GitCommandError refusal(const RepoHandle& repo, std::string_view name, std::vector<std::string> refs) {
    return with_repo_id(invalid_argument_error(ambiguous_name_text(name, std::move(refs))), repo.repo_id);
}

}  // namespace

Result<void> refuse_ambiguous_names(const RepoHandle& repo, std::span<const std::string_view> revisions) {
    const auto names = names_in(revisions);
    if (names.empty()) return {};
    auto answering = answering_references(repo, names);
    if (!answering) return std::move(answering).error();
    for (const auto n : names) {
        if (const auto refs = several(*answering, n)) return refusal(repo, n, *refs);
    }
    return {};
}

Result<void> reach_branches(const RepoHandle& repo, std::span<CheckedName* const> fields,
                            BranchReading reading) {
    std::vector<std::string_view> sent;
    for (const auto* f : fields) sent.push_back(f->view());
    const auto names = names_in(sent);
    if (names.empty()) return {};
    auto answering = answering_references(repo, names);
    if (!answering) return std::move(answering).error();
    // No field changes before every one has passed: a refusal leaves them all as sent (and the
    // views above are the fields' own texts).
    std::vector<std::optional<std::string>> full(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = sent[i];
        const auto looked = names_looked_up(value);
        // A revision built on a name ("b~1", "a..b") names no branch: each name in it is read as
        // Git reads it, and refused where several references answer to it.
        if (looked.size() != 1 || looked.front() != value) {
            for (const auto n : looked) {
                if (const auto refs = several(*answering, n)) return refusal(repo, n, *refs);
            }
            continue;
        }
        const auto refs = several(*answering, value);
        // One reference or none: Git reads the name as it is sent.
        if (!refs) continue;
        const std::string local = std::string(kLocalBranches) + std::string(value);
        const std::string tracking = "refs/remotes/" + std::string(value);
        const bool has_local = std::find(refs->begin(), refs->end(), local) != refs->end();
        const bool has_tracking = std::find(refs->begin(), refs->end(), tracking) != refs->end();
        // Git's worktree add takes refs/heads/<n> before any other reading of the name, and only
        // the short name attaches the worktree to it (a full name detaches it).
        if (reading == BranchReading::LocalFirst && has_local) continue;
        if (has_local && has_tracking) return refusal(repo, value, {local, tracking});
        if (has_local) {
            full[i] = local;
        } else if (has_tracking) {
            full[i] = tracking;
        } else {
            return refusal(repo, value, *refs);
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!full[i]) continue;
        // A reference Git just listed, whole.
        auto name = require_listed_name(*full[i], "reference");
        if (!name) return with_repo_id(std::move(name).error(), repo.repo_id);
        *fields[i] = std::move(*name);
    }
    return {};
}

}  // namespace lb
