// Ending a run (finish, keep, discard), undoing it (restore) and finding runs again (pending).
// Nothing here may lose work: the staged state a run started from lives only in its "index"
// reference once cards were committed, so every step that deletes the run first makes sure that
// state is either back in the index or kept under a safety-backup reference.
#include <array>
#include <map>
#include <set>
#include <utility>

#include "records/error.h"
#include "src/git/backup/backup.h"
#include "src/git/composer/composer.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kMovedOutside =
    "Undo all is not possible: HEAD moved outside this Composer run (branch switch, manual commit or reset).";
constexpr std::string_view kStagedModified =
    "Staged changes were modified after the run; Undo all would discard them. Use Keep instead.";
constexpr std::string_view kOtherBranch =
    "Keep is not possible: HEAD is no longer on this Composer run's branch (branch switch). Switch back to "
    "it first.";
constexpr std::string_view kNotComplete = "The Composer run is not complete: commit every card first";

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    for_each_line(text, [&](std::string_view l) {
        if (!l.empty()) out.emplace_back(l);
    });
    return out;
}

// The card number of a run's reference named "{run}/{what}/{k}", or nothing for any other name
// (a failed attempt's "-failed" among them).
std::optional<std::uint32_t> card_number(std::string_view ref, std::string_view run_id, std::string_view what) {
    const std::string prefix = composer_ref_name(run_id, std::string(what) + "/");
    if (!ref.starts_with(prefix)) return std::nullopt;
    const std::string_view k = ref.substr(prefix.size());
    if (k.empty() || (k.size() > 1 && k.front() == '0')) return std::nullopt;
    for (char c : k)
        if (c < '0' || c > '9') return std::nullopt;
    return parse_u32(k);
}

// The objects of the run's references "{what}/{k}", by card.
Result<std::map<std::uint32_t, std::string>> card_refs(const RepoHandle& repo, std::string_view run_id,
                                                       std::string_view what) {
    auto listing = list_composer_refs(repo, composer_ref_name(run_id, what));
    if (!listing) return std::move(listing).error();
    std::map<std::uint32_t, std::string> by_card;
    for (auto& ref : *listing)
        if (auto k = card_number(ref.name, run_id, what)) by_card[*k] = std::move(ref.id);
    return by_card;
}

// The commits the run recorded, by card, and the card trees it planned.
struct RunRecords {
    std::map<std::uint32_t, std::string> created;
    std::map<std::uint32_t, std::string> planned_trees;
};

Result<RunRecords> run_records(const RepoHandle& repo, std::string_view run_id) {
    auto created = card_refs(repo, run_id, "created");
    if (!created) return std::move(created).error();
    auto planned = card_refs(repo, run_id, "planned");
    if (!planned) return std::move(planned).error();
    return RunRecords{std::move(*created), std::move(*planned)};
}

// Whether HEAD's first-parent chain back to `h` holds only the run's commits. A card commit made
// just before an interruption has no "created" record yet; it counts as the run's own only when it
// is exactly what the next card's apply makes: the newest commit, with the last recorded card's
// commit (or `h`) as its one parent and the next card's planned tree. A commit of the user's on top,
// even an empty one, is none of that, and Undo all must not take it away.
Result<bool> chain_is_the_runs(const RepoHandle& repo, const ObjectId& h, const RunRecords& rec) {
    GitArgs walk{"rev-list", "--first-parent"};
    walk.add(ProgramArg::made_here(std::string(h.view()) + "..HEAD"));
    auto chain = run_git_trimmed(repo, std::move(walk));
    if (!chain) return std::move(chain).error();
    const auto commits = lines_of(*chain);
    std::set<std::string_view> created;
    for (const auto& [k, commit] : rec.created) created.insert(commit);
    for (std::size_t i = 0; i < commits.size(); ++i) {
        if (created.contains(commits[i])) continue;
        if (i != 0) return false;
        const bool none = rec.created.empty();
        const std::string parent = none ? std::string(h.view()) : rec.created.rbegin()->second;
        const auto next = rec.planned_trees.find(none ? 0 : rec.created.rbegin()->first + 1);
        if (next == rec.planned_trees.end()) return false;
        auto parents = run_git_trimmed(repo, {"rev-parse", "HEAD^@"});
        if (!parents) return std::move(parents).error();
        auto tree = run_git_trimmed(repo, {"rev-parse", "HEAD^{tree}"});
        if (!tree) return std::move(tree).error();
        if (*parents != parent || *tree != next->second) return false;
    }
    return true;
}

// Whether HEAD is on the branch the run began on: the full name begin stored in the blob `blob`,
// compared byte for byte (a name may end in white space). A detached HEAD is on no branch.
Result<bool> on_runs_branch(const RepoHandle& repo, const ObjectId& blob) {
    GitArgs cat{"cat-file", "-p"};
    cat.add(blob);
    auto stored = run_git(repo, std::move(cat));
    if (!stored) return std::move(stored).error();
    auto current = read_head_branch(repo);
    const std::string current_branch = current ? current->ref : std::string();
    return stored->out == current_branch;
}

// Keeps the staged tree `index_tree` (on top of `head`) reachable under a safety-backup reference.
Result<void> pin_staged_tree(const RepoHandle& repo, std::string_view index_tree, std::string_view head,
                             std::string_view op) {
    const auto tree = ObjectId::from_git(index_tree);
    const auto parent = ObjectId::from_git(head);
    if (!tree) return backup_failed_error(op, invalid_argument_error("Composer snapshot is gone"));
    std::vector<ObjectId> parents;
    if (parent) parents.push_back(*parent);
    GitCall call(backup_commit_args(ProgramArg::made_here("larchbow composer: staged changes"), parents, *tree));
    auto made = run_git(repo, std::move(call));
    if (!made) return backup_failed_error(op, std::move(made).error());
    const auto commit = ObjectId::from_git(made->out);
    if (!commit) return backup_failed_error(op, git_error(ErrorCode::GitCommandFailed, "git commit-tree failed"));
    auto pinned = pin_backup_ref(repo.path, *commit, op);
    if (!pinned) return std::move(pinned).error();
    return {};
}

// Puts tree `tree` into the index, refreshed, and checks that it is there.
Result<bool> restage(const RepoHandle& repo, const ObjectId& tree) {
    GitArgs read{"read-tree"};
    read.add(tree);
    if (auto r = run_git(repo, std::move(read)); !r) return std::move(r).error();
    if (auto r = refresh_index(repo); !r) return std::move(r).error();
    auto now = run_git_trimmed(repo, {"write-tree"});
    if (!now) return std::move(now).error();
    return *now == tree.view();
}

Result<void> finish(const RepoHandle& repo, const ComposerRunRequest& req) {
    if (auto ok = check_composer_run_id(req.run_id); !ok) return std::move(ok).error();
    auto head = run_git_trimmed(repo, {"rev-parse", "HEAD"});
    if (!head) return std::move(head).error();
    // A run marked done no longer blocks a new begin, and the next begin deletes its snapshot:
    // marking one whose cards are not all committed would lose the rest of the staged changes.
    auto h = verify_composer_ref(repo, req.run_id, "head");
    if (!h) return std::move(h).error();
    auto index = verify_composer_ref(repo, req.run_id, "index");
    if (!index) return std::move(index).error();
    const auto h_id = ObjectId::from_git(*h);
    if (!h_id) return invalid_argument_error("Composer snapshot is gone");
    auto head_tree = run_git_trimmed(repo, {"rev-parse", "HEAD^{tree}"});
    if (!head_tree) return std::move(head_tree).error();
    if (*head_tree != *index) return invalid_argument_error(kNotComplete);
    auto created = list_composer_refs(repo, composer_ref_name(req.run_id, "created"));
    if (!created) return std::move(created).error();
    GitArgs walk{"rev-list", "--first-parent"};
    walk.add(ProgramArg::made_here(*h + "..HEAD"));
    auto chain = run_git_trimmed(repo, std::move(walk));
    if (!chain) return std::move(chain).error();
    const auto commits = lines_of(*chain);
    std::set<std::string> recorded;
    for (auto& ref : *created) recorded.insert(std::move(ref.id));
    if (commits.size() != recorded.size()) return invalid_argument_error(kNotComplete);
    for (const auto& c : commits)
        if (!recorded.contains(c)) return invalid_argument_error(kNotComplete);
    const auto head_id = ObjectId::from_git(*head);
    if (!head_id) return git_error(ErrorCode::GitCommandFailed, "git rev-parse failed");
    GitArgs mark{"update-ref"};
    mark.add(ProgramArg::made_here(composer_ref_name(req.run_id, "done"))).add(*head_id);
    if (auto r = run_git(repo, std::move(mark)); !r) return std::move(r).error();
    return {};
}

Result<void> keep(const RepoHandle& repo, const ComposerRunRequest& req) {
    auto index = verify_composer_ref(repo, req.run_id, "index");
    if (!index) return std::move(index).error();
    // On another branch (switched to in another window), the run's staged state would be staged
    // over commits the run never made; back on the run's branch the same keep works.
    auto blob = verify_composer_ref(repo, req.run_id, "branch");
    if (!blob) return std::move(blob).error();
    const auto blob_id = ObjectId::from_git(*blob);
    if (!blob_id) return invalid_argument_error("Composer snapshot is gone");
    auto same_branch = on_runs_branch(repo, *blob_id);
    if (!same_branch) return std::move(same_branch).error();
    if (!*same_branch) return invalid_argument_error(kOtherBranch);
    auto state = composer_index_state(repo, req.run_id, *index);
    if (!state) return std::move(state).error();
    const auto index_id = ObjectId::from_git(*index);
    if (!index_id) return invalid_argument_error("Composer snapshot is gone");
    // Over a commit the run did not plan (a hook's change in a card's commit), the staged tree would
    // stage the reversal of that change: the index is then left as for an index the user changed.
    if (state->ours && state->head_as_planned) {
        auto back = restage(repo, *index_id);
        if (!back) return std::move(back).error();
        if (!*back)
            return git_error(ErrorCode::GitCommandFailed,
                             "Could not restage the remaining changes; snapshot kept for retry");
    } else {
        // The user staged something after the run, or HEAD holds what the run did not plan: that
        // index stays, and the run's staged state, which may exist nowhere else now, is kept under
        // a backup before the run goes.
        auto h = verify_composer_ref(repo, req.run_id, "head");
        if (auto pin = pin_staged_tree(repo, *index, h ? *h : std::string(), "composer-keep"); !pin)
            return std::move(pin).error();
    }
    return delete_composer_run(repo, req.run_id);
}

Result<void> discard(const RepoHandle& repo, const ComposerRunRequest& req) {
    if (auto ok = check_composer_run_id(req.run_id); !ok) return std::move(ok).error();
    // Discard follows a refused Undo all too, when cards were committed: the staged state the run
    // began from is then held by nothing but the run. Unless the index still holds it and HEAD has
    // not moved, it is kept under a backup first. The run's references are read in one listing
    // whose failure stops the discard: a failed read must never pass for a missing snapshot.
    auto listing = list_composer_refs(repo, std::string(kComposerNamespace) + "/" + req.run_id);
    if (!listing) return std::move(listing).error();
    std::string index, h;
    for (const auto& ref : *listing) {
        if (ref.name == composer_ref_name(req.run_id, "index")) index = ref.id;
        if (ref.name == composer_ref_name(req.run_id, "head")) h = ref.id;
    }
    if (!index.empty()) {
        auto tree = run_git_trimmed(repo, {"write-tree"});
        if (!tree) return std::move(tree).error();
        auto head = read_head_commit(repo);
        const bool untouched = *tree == index && !h.empty() && head && *head && (*head)->view() == h;
        if (!untouched) {
            if (auto pin = pin_staged_tree(repo, index, h, "composer-discard"); !pin) return std::move(pin).error();
        }
    }
    return delete_composer_run(repo, req.run_id);
}

Result<void> restore(const RepoHandle& repo, const ComposerRunRequest& req) {
    auto h = verify_composer_ref(repo, req.run_id, "head");
    if (!h) return std::move(h).error();
    auto index = verify_composer_ref(repo, req.run_id, "index");
    if (!index) return std::move(index).error();
    auto blob = verify_composer_ref(repo, req.run_id, "branch");
    if (!blob) return std::move(blob).error();
    const auto h_id = ObjectId::from_git(*h);
    const auto index_id = ObjectId::from_git(*index);
    const auto blob_id = ObjectId::from_git(*blob);
    if (!h_id || !index_id || !blob_id) return invalid_argument_error("Composer snapshot is gone");

    auto same_branch = on_runs_branch(repo, *blob_id);
    if (!same_branch) return std::move(same_branch).error();
    if (!*same_branch) return invalid_argument_error(kMovedOutside);
    GitArgs ancestor{"merge-base", "--is-ancestor"};
    ancestor.add(*h_id).add("HEAD");
    if (!run_git(repo, std::move(ancestor)).has_value()) return invalid_argument_error(kMovedOutside);
    auto rec = run_records(repo, req.run_id);
    if (!rec) return std::move(rec).error();
    auto chain = chain_is_the_runs(repo, *h_id, *rec);
    if (!chain) return std::move(chain).error();
    if (!*chain) return invalid_argument_error(kMovedOutside);
    auto state = composer_index_state(repo, req.run_id, *index);
    if (!state) return std::move(state).error();
    if (!state->ours) return invalid_argument_error(kStagedModified);

    // The commits the reset takes off the branch stay reachable under a backup.
    auto head = run_git_trimmed(repo, {"rev-parse", "HEAD"});
    if (!head) return std::move(head).error();
    if (*head != *h) {
        auto pinned = pin_backup_ref(repo.path, std::string_view(*head), "composer-restore");
        if (!pinned) return std::move(pinned).error();
    }
    GitArgs reset{"reset", "--soft"};
    reset.add(*h_id);
    if (auto r = run_git(repo, std::move(reset)); !r) return std::move(r).error();
    auto back = restage(repo, *index_id);
    if (!back) return std::move(back).error();
    auto now = run_git_trimmed(repo, {"rev-parse", "HEAD"});
    if (!now) return std::move(now).error();
    if (*now != *h || !*back)
        return git_error(ErrorCode::GitCommandFailed, "Restore verification failed; snapshot kept for retry");
    return delete_composer_run(repo, req.run_id);
}

Result<ComposerPendingResponse> pending(const RepoHandle& repo) {
    auto listing = list_composer_refs(repo, std::string(kComposerNamespace));
    if (!listing) return std::move(listing).error();
    ComposerPendingResponse out;
    for (auto& run : collect_composer_runs(*listing)) {
        auto created = list_composer_refs(repo, composer_ref_name(run, "created"));
        if (!created) return std::move(created).error();
        const auto count = static_cast<std::uint32_t>(created->size());
        GitArgs done{"rev-parse", "-q", "--verify"};
        done.add(ProgramArg::made_here(composer_ref_name(run, "done")));
        const bool is_done = run_git(repo, std::move(done)).has_value();
        out.runs.push_back({std::move(run), count, is_done});
    }
    return out;
}

template <class T>
Result<T> with_id(Result<T> r, const RepoHandle& repo) {
    if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    return r;
}

}  // namespace

Result<void> composer_finish(const RepoHandle& repo, const ComposerRunRequest& req) {
    return with_id(finish(repo, req), repo);
}
Result<void> composer_keep(const RepoHandle& repo, const ComposerRunRequest& req) {
    return with_id(keep(repo, req), repo);
}
Result<void> composer_discard(const RepoHandle& repo, const ComposerRunRequest& req) {
    return with_id(discard(repo, req), repo);
}
Result<void> composer_restore(const RepoHandle& repo, const ComposerRunRequest& req) {
    return with_id(restore(repo, req), repo);
}
Result<ComposerPendingResponse> composer_pending(const RepoHandle& repo, const ComposerRepoRequest&) {
    return with_id(pending(repo), repo);
}

}  // namespace lb
