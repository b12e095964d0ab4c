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
    return HeadBranch{std::string(trim_unicode(r->out))};
}

Result<std::optional<ObjectId>> read_head_commit(const RepoHandle& repo) {
    return run_git_lookup_id(repo, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}, 1);
}

Result<std::optional<ObjectId>> commit_named(const RepoHandle& repo, const ArgValue& rev) {
    GitCall probe{"rev-parse", "-q", "--verify"};
    probe.args.add(ProgramArg::made_here(rev.str() + "^{commit}"));
    return run_git_lookup_id(repo, std::move(probe), 1);
}

Result<IndexAt> index_at(const RepoHandle& repo, std::string_view rel) {
    GitArgs args{"ls-files", "--stage", "-z"};
    args.end_of_options().add(ProgramArg::made_here(std::string(rel)));
    GitCall call(std::move(args));
    call.output = GitCall::Bytes;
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
    NulFieldStream fields;
    call.on_stdout = [&](std::string_view piece) { fields.feed(piece, look_at); };
    auto run = run_git(repo, std::move(call));
    if (found) return *found;
    if (!run) return std::move(run).error();
    fields.finish(look_at);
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
    auto short_name = or_nothing(run_git_trimmed(at, {"symbolic-ref", "-q", "--short", "HEAD"}));
    if (!short_name || short_name->empty()) return head->ref;
    return std::move(*short_name);
}

std::string detached_head_text(const fs::path& path) {
    auto sha = or_nothing(run_git_trimmed(RepoHandle::folder(path), {"rev-parse", "--short", "HEAD"}));
    if (!sha || sha->empty()) return {};
    return "(" + *sha + ")";
}

bool probe_is_bare(const fs::path& path) {
    return or_nothing(run_git_trimmed(RepoHandle::folder(path), {"rev-parse", "--is-bare-repository"})) ==
           std::optional<std::string>("true");
}

}  // namespace lb
