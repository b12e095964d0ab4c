#include "src/git/process/repo_reads.h"

#include <optional>
#include <stop_token>

#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBranchRefs = "refs/heads/";

// A path that `rev-parse` prints for the repository, absolute or relative to the folder it ran in.
// Only the line end is Git's: a folder's name may end in a blank, and need not be UTF-8.
Result<fs::path> rev_parse_path(const RepoHandle& repo, GitArgs args) {
    auto out = run_git_bytes(repo, std::move(args));
    if (!out) return std::move(out).error();
    std::string_view printed = *out;
    if (!printed.empty() && printed.back() == '\n') printed.remove_suffix(1);
    // An absolute path replaces the folder in the join.
    return repo.path / fs::path(printed);
}

}  // namespace

Result<fs::path> rev_parse_git_dir(const RepoHandle& repo) {
    return rev_parse_path(repo, {"rev-parse", "--git-dir"});
}

Result<fs::path> rev_parse_git_common_dir(const RepoHandle& repo) {
    return rev_parse_path(repo, {"rev-parse", "--git-common-dir"});
}

Result<fs::path> rev_parse_git_path(const RepoHandle& repo, Lit name) {
    GitArgs a{"rev-parse", "--git-path"};
    return rev_parse_path(repo, std::move(a.add(name)));
}

Result<fs::path> rev_parse_git_path(const RepoHandle& repo, const ProgramArg& name) {
    GitArgs a{"rev-parse", "--git-path"};
    return rev_parse_path(repo, std::move(a.add(name)));
}

std::string_view HeadBranch::name() const {
    std::string_view r = ref;
    if (!r.starts_with(kBranchRefs)) return {};
    return r.substr(kBranchRefs.size());
}

Result<HeadBranch> read_head_branch(const RepoHandle& repo) {
    // Quietly 1 when HEAD is detached; a repository Git can't read fails with 128.
    GitCall call{"symbolic-ref", "-q", "HEAD"};
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    if (r->exit_code != 0) return HeadBranch{};
    // Only the line end is Git's: a branch name may end in white space other than a blank.
    return HeadBranch{std::string(without_line_end(r->out))};
}

Result<std::optional<ObjectId>> read_head_commit(const RepoHandle& repo) {
    return run_git_lookup_id(repo, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}, 1);
}

Result<std::optional<std::string>> read_config_value(const RepoHandle& repo, GitArgs args) {
    GitCall call(std::move(args));
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    if (r->exit_code != 0) return std::optional<std::string>();
    return std::optional<std::string>(std::string(without_line_end(r->out)));
}

namespace {

// What `cat-file --batch-check` tells of a name: the object's id and kind, or no id where it
// names none ("missing") or more than one ("ambiguous").
struct NamedObject {
    std::optional<ObjectId> id;
    std::string kind;
};

NamedObject read_named_object(std::string_view line) {
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos) return {};
    const std::string_view kind = line.substr(space + 1);
    // A name may hold blanks, and may look like an id.
    if (kind == "missing" || kind == "ambiguous") return {std::nullopt, std::string(kind)};
    return {ObjectId::from_git(line.substr(0, space)), std::string(kind)};
}

// One object per line of `input` as Git reads it, in order; nothing for a line it can't read.
Result<std::vector<NamedObject>> look_up_objects(const RepoHandle& repo, std::string input,
                                                 std::size_t count) {
    GitCall call({"cat-file", "--batch-check=%(objectname) %(objecttype)"});
    call.input = std::move(input);
    call.output = GitCall::Bytes;
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    std::vector<NamedObject> objects;
    for_each_line(run->out, [&](std::string_view line) {
        if (objects.size() < count) objects.push_back(read_named_object(line));
    });
    objects.resize(count);
    return objects;
}

// A name that can't be one line of standard input: Git would read it as two, or without its
// last carriage return.
bool needs_argument(std::string_view name) {
    return name.find('\n') != std::string_view::npos || name.ends_with('\r');
}

}  // namespace

Result<std::vector<std::optional<ObjectId>>> commits_named(const RepoHandle& repo,
                                                           std::span<const std::string_view> names,
                                                           ShortIds short_ids) {
    std::vector<std::optional<ObjectId>> commits(names.size());
    // The names as they are, each on a line of its own.
    std::string input;
    std::vector<std::size_t> on_lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        if (needs_argument(names[i])) {
            // Rare enough for runs of its own: the name as it is, then peeled by its id.
            GitCall probe{"rev-parse", "-q", "--verify", "--end-of-options"};
            probe.args.add(ProgramArg::made_here(std::string(names[i])));
            auto id = run_git_lookup_id(repo, std::move(probe), 1);
            if (!id) return std::move(id).error();
            if (!*id) continue;
            GitCall peel{"rev-parse", "-q", "--verify"};
            peel.args.add(ProgramArg::made_here((*id)->str() + "^{commit}"));
            auto commit = run_git_lookup_id(repo, std::move(peel), 1);
            if (!commit) return std::move(commit).error();
            commits[i] = std::move(*commit);
            continue;
        }
        input.append(names[i]).push_back('\n');
        on_lines.push_back(i);
    }
    if (on_lines.empty()) return commits;
    auto objects = look_up_objects(repo, std::move(input), on_lines.size());
    if (!objects) return std::move(objects).error();
    // Tags are peeled by their ids; an abbreviation that more than one object starts with, read
    // as the commit among them, goes with Git's own suffix, which for a name of hexadecimal digits
    // alone is no other name.
    std::string again;
    std::vector<std::size_t> looked_again;
    for (std::size_t k = 0; k < on_lines.size(); ++k) {
        const std::size_t i = on_lines[k];
        const NamedObject& o = (*objects)[k];
        if (o.id && o.kind == "commit") {
            commits[i] = o.id;
        } else if (o.id && o.kind == "tag") {
            again.append(o.id->view()).append("^{commit}\n");
            looked_again.push_back(i);
        } else if (o.kind == "ambiguous" && short_ids == ShortIds::Commit && is_hex(names[i])) {
            again.append(names[i]).append("^{commit}\n");
            looked_again.push_back(i);
        }
    }
    if (looked_again.empty()) return commits;
    auto peeled = look_up_objects(repo, std::move(again), looked_again.size());
    if (!peeled) return std::move(peeled).error();
    for (std::size_t k = 0; k < looked_again.size(); ++k) {
        const NamedObject& o = (*peeled)[k];
        if (o.id && o.kind == "commit") commits[looked_again[k]] = o.id;
    }
    return commits;
}

Result<std::optional<ObjectId>> commit_named(const RepoHandle& repo, const ArgValue& rev) {
    const std::string_view names[] = {rev.view()};
    auto commits = commits_named(repo, names, ShortIds::Commit);
    if (!commits) return std::move(commits).error();
    return std::move(commits->front());
}

Result<IndexAt> index_at(const RepoHandle& repo, std::string_view rel) {
    GitArgs args{"ls-files", "--stage", "-z"};
    args.end_of_options().add(ProgramArg::made_here(std::string(rel)));
    GitCall call(std::move(args));
    std::stop_source stop;
    call.cancel = stop.get_token();
    std::optional<IndexAt> found;
    // "<mode> <id> <stage>" TAB "<path>" NUL, once per entry.
    const auto look_at = [&](std::string_view entry) {
        if (found || entry.empty()) return;
        const auto tab = entry.find('\t');
        const bool gitlink =
            tab != std::string_view::npos && entry.starts_with("160000 ") && entry.substr(tab + 1) == rel;
        found = gitlink ? IndexAt::Gitlink : IndexAt::Files;
        stop.request_stop();
    };
    auto run = run_git_fields(repo, std::move(call), look_at);
    if (found) return *found;
    if (!run) return std::move(run).error();
    return found.value_or(IndexAt::Nothing);
}

std::string current_branch(const fs::path& path) {
    const RepoHandle at = RepoHandle::folder(path);
    const auto head = or_nothing(read_head_branch(at));
    if (!head) return {};
    if (head->detached()) return detached_head_text(path);
    if (auto name = head->name(); !name.empty()) return std::string(name);
    // Attached outside refs/heads/ (a tag, a remote-tracking reference): the name Git itself
    // shortens it to, which keeps as much of "refs/..." as the other references make necessary
    // ("origin/main", or "remotes/origin/main" beside a branch "origin/main"). Git decides that
    // from the references there are, with no setting of the user's involved.
    auto short_name = or_nothing(run_git_line(at, {"symbolic-ref", "-q", "--short", "HEAD"}));
    if (!short_name || short_name->empty()) return head->ref;
    return std::move(*short_name);
}

std::string detached_head_text(const fs::path& path) {
    auto sha = or_nothing(run_git_trimmed(RepoHandle::folder(path), {"rev-parse", "--short", "HEAD"}));
    if (!sha || sha->empty()) return {};
    return "(" + *sha + ")";
}

Result<bool> probe_is_bare(const fs::path& path) {
    auto out = run_git_trimmed(RepoHandle::folder(path), {"rev-parse", "--is-bare-repository"});
    if (!out) return std::move(out).error();
    return *out == "true";
}

}  // namespace lb
