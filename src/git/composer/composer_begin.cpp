// Starting a run: refuse every state in which splitting the staged changes could go wrong, list
// the units, and take the snapshot (HEAD, the index tree, the branch) that makes the run undoable.
#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "records/error.h"
#include "src/git/composer/composer.h"
#include "src/git/process/repo.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

// Operations in progress, in the order they are tested. The composer keeps its own list: a
// bisect or a sequencer run matters here although no conflict is in the way.
struct InProgress {
    Lit name;
    std::string_view label;
};
constexpr InProgress kInProgress[] = {
    {"MERGE_HEAD", "merge"},   {"CHERRY_PICK_HEAD", "cherry-pick"}, {"REVERT_HEAD", "revert"},
    {"rebase-merge", "rebase"}, {"rebase-apply", "rebase"},           {"sequencer", "sequencer operation"},
    {"BISECT_LOG", "bisect"},
};

constexpr Lit kHookNames[] = {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit"};

GitCommandError refusal(std::string_view message) {
    return invalid_argument_error(message);
}

// Git runs a hook only when it is a regular file (links followed) that may be executed.
bool hook_present(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string simple_run_id() {
    std::string id;
    for (char c : new_random_id())
        if (c != '-') id.push_back(c);
    return id;
}

Result<ComposerBeginResponse> begin(const RepoHandle& repo) {
    // Any failure to read HEAD refuses as these states do: there is nothing to compose on.
    auto head = read_head_commit(repo);
    if (!head || !*head) return refusal("Composer needs at least one commit on the current branch");
    const ObjectId& head_id = **head;
    auto branch = read_head_branch(repo);
    if (!branch || branch->detached()) return refusal("Composer cannot run on a detached HEAD");

    for (const auto& op : kInProgress) {
        auto p = rev_parse_git_path(repo, ProgramArg::made_here(std::string(op.name.view())));
        if (!p) return std::move(p).error();
        std::error_code ec;
        if (fs::exists(*p, ec)) {
            return git_error(ErrorCode::ConflictInProgress,
                             "A " + std::string(op.label) + " is in progress \xE2\x80\x94 finish or abort it before composing");
        }
    }

    auto unmerged = run_git_trimmed(repo, {"ls-files", "--unmerged"});
    if (!unmerged) return std::move(unmerged).error();
    if (!unmerged->empty()) return refusal("Resolve unmerged files before composing");

    auto sparse = run_git_trimmed(repo, {"config", "--bool", "core.sparseCheckout"});
    const std::string sparse_value = sparse ? *sparse : std::string();
    auto tagged = run_git_trimmed(repo, {"ls-files", "-v"});
    if (!tagged) return std::move(tagged).error();
    if (sparse_value == "true" || has_hidden_index_flags(*tagged))
        return refusal("Composer does not support sparse checkouts or skip-worktree/assume-unchanged files");

    // Listings of names, compared as written: a name may be nothing but blanks.
    auto visible = run_git(repo, {"diff", "--cached", "--name-only", "--ita-visible-in-index"});
    if (!visible) return std::move(visible).error();
    auto invisible = run_git(repo, {"diff", "--cached", "--name-only", "--ita-invisible-in-index"});
    if (!invisible) return std::move(invisible).error();
    if (visible->out != invisible->out)
        return refusal("Composer does not support intent-to-add files (git add -N); stage them fully first");

    auto listing = list_composer_refs(repo, std::string(kComposerNamespace));
    if (!listing) return std::move(listing).error();
    const auto runs = collect_composer_runs(*listing);
    for (const auto& run : runs) {
        if (auto c = list_composer_refs(repo, composer_ref_name(run, "created")); !c) return std::move(c).error();
        GitArgs done{"rev-parse", "-q", "--verify"};
        done.add(ProgramArg::made_here(composer_ref_name(run, "done")));
        if (!run_git(repo, std::move(done)).has_value())
            return refusal("An unfinished Composer run exists \xE2\x80\x94 restore or keep it first");
    }

    auto index_tree = run_git_trimmed(repo, {"write-tree"});
    if (!index_tree) return std::move(index_tree).error();
    auto head_tree = run_git_trimmed(repo, {"rev-parse", "HEAD^{tree}"});
    if (!head_tree) return std::move(head_tree).error();
    if (*head_tree == *index_tree) return refusal("No staged changes to compose");

    const auto tree_id = ObjectId::from_git(*index_tree);
    if (!tree_id) return git_error(ErrorCode::GitCommandFailed, "git rev-parse failed");
    auto units = composer_collect_units(repo, head_id, *tree_id);
    if (!units) return std::move(units).error();

    auto hooks_dir = rev_parse_git_path(repo, ProgramArg::made_here("hooks"));
    if (!hooks_dir) return std::move(hooks_dir).error();
    bool hook[4];
    for (std::size_t i = 0; i < 4; ++i) hook[i] = hook_present(*hooks_dir / std::string(kHookNames[i].view()));

    for (const auto& run : runs) {
        if (run.size() != 32) continue;  // not a run this program made; left alone
        if (auto del = delete_composer_run(repo, run); !del) return std::move(del).error();
    }

    const std::string run_id = simple_run_id();
    auto blob = run_git_id(repo, GitCall(GitArgs{"hash-object", "-w", "--stdin"}, {}, branch->ref));
    if (!blob) return std::move(blob).error();
    const std::string blob_id(blob->view());

    // The three references in one transaction, and before the folder: an interruption leaves the
    // whole snapshot or nothing, never a run that restore and keep would call gone.
    std::string tx;
    tx += "update " + composer_ref_name(run_id, "head") + " " + std::string(head_id.view()) + "\n";
    tx += "update " + composer_ref_name(run_id, "index") + " " + *index_tree + "\n";
    tx += "update " + composer_ref_name(run_id, "branch") + " " + blob_id + "\n";
    if (auto w = run_git(repo, GitCall(GitArgs{"update-ref", "--stdin"}, {}, std::move(tx))); !w)
        return std::move(w).error();

    auto dir = composer_run_dir(repo, run_id);
    if (!dir) return std::move(dir).error();
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return git_error(ErrorCode::Io, ec.message());

    ComposerBeginResponse out;
    out.run_id = run_id;
    out.head_sha = std::string(head_id.view());
    out.index_tree = std::move(*index_tree);
    out.branch = std::move(branch->ref);
    out.hooks = {hook[0], hook[1], hook[2], hook[3]};
    out.units.reserve(units->size());
    for (auto& e : *units) out.units.push_back(std::move(e.unit));
    return out;
}

}  // namespace

Result<ComposerBeginResponse> composer_begin(const RepoHandle& repo, const ComposerRepoRequest&) {
    auto r = begin(repo);
    if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    return r;
}

}  // namespace lb
