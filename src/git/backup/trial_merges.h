#pragma once
// What Git's merge machinery writes over the working tree, found by running that machinery on the
// same inputs without touching the repository.
//
//   auto trial = TrialMerges::from_commit(folder, ProgramArg::made_here("HEAD"));
//   if (auto m = trial->merge(ProgramArg::made_here("HEAD"), branch); !m) ...   // Git refused it
//   const auto writes = trial->writes();   // each step's tree against the one before
//
// A merge, a pick, a revert and a stash application each end in a tree that Git puts in place
// over the one before it: its paths are what the command writes, wherever Git's rename detection
// (a directory renamed on one side takes the other side's new files along) or its handling of a
// file in a folder's place puts them. `git merge-tree --write-tree` makes that tree from the same
// commits with the user's own merge settings; a pick or a revert is a merge whose base is the
// commit's parent or the commit itself, which merge-tree (without a base of the caller's choosing)
// finds when the side it merges into is a commit on that base, made here for the purpose. Every
// object these runs write goes to a scratch folder of the trial's, which borrows the repository's
// objects and goes with the trial: the repository gains nothing, and its index is never written.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "records/result.h"
#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/process/args.h"

namespace lb {

// A commit and its parents, as `rev-list --parents` prints them.
struct ListedCommit {
    ObjectId commit;
    std::vector<ObjectId> parents;
};

class TrialMerges {
  public:
    // A trial that starts from the tree of commit `rev` (what the working tree holds at HEAD).
    static Result<TrialMerges> from_commit(const std::filesystem::path& folder, const ArgValue& rev);
    // A trial that starts from the tree the index holds (a stash is merged into it; a resumed
    // sequence goes on from a resolution the index holds), read from a copy of the index.
    static Result<TrialMerges> from_index(const std::filesystem::path& folder);

    TrialMerges(TrialMerges&&) = default;
    TrialMerges& operator=(TrialMerges&&) = delete;

    // Git's merge of commit `theirs` into commit `ours`, whose tree must be the current one, with
    // the merge bases Git's merge finds. Fails when Git refuses the merge (histories without a
    // common commit, a name that is no commit).
    Result<void> merge(const ArgValue& ours, const ArgValue& theirs);
    // The whole tree of `rev` put in place (a rebase starts on its new base).
    Result<void> check_out(const ArgValue& rev);
    // A pick of `c`: its changes since its first parent (a root commit's since nothing) merged into
    // the current tree. A commit with several parents is none that a pick writes.
    Result<void> pick(const ListedCommit& c);
    // A revert of `c`: the way back from it to its first parent merged into the current tree.
    Result<void> revert(const ListedCommit& c);
    // The stash entry `entry` applied: its working tree's changes since the commit it was made on.
    Result<void> apply_stash(const ObjectId& entry);
    // A rebase's replay: the tree of `onto` put in place, then each of `commits` picked in order.
    Result<void> replay(const ArgValue& onto, std::span<const ListedCommit> commits);

    // The tree the steps so far end in.
    const ProgramArg& tree() const { return tree_; }

    // The listings of what every step so far writes, each step's tree against the one before it;
    // they run only while this trial lives.
    std::vector<TreeWrites> writes() const;

  private:
    TrialMerges(std::filesystem::path folder, std::filesystem::path git_dir, ScratchFolder scratch,
                GitEnv env)
        : folder_(std::move(folder)),
          git_dir_(std::move(git_dir)),
          scratch_(std::move(scratch)),
          env_(std::move(env)),
          tree_(ProgramArg::made_here("")) {}
    static Result<TrialMerges> open(const std::filesystem::path& folder);
    Result<ObjectId> commit_on(const ArgValue& tree, std::span<const ObjectId> parents) const;
    Result<void> merge_commits(const ArgValue& ours, const ArgValue& theirs, bool unrelated);
    void step_to(ObjectId tree);

    std::filesystem::path folder_;
    std::filesystem::path git_dir_;
    ScratchFolder scratch_;
    GitEnv env_;
    // The current tree: the start's by its revision ("HEAD^{tree}"), then each step's by its id.
    ProgramArg tree_;
    std::optional<std::pair<ProgramArg, ObjectId>> first_;  // the first step, from the start's revision
    std::string pairs_;  // "<tree before> <tree after>\n" for each step after it
};

// The commits `revisions` names as `git rev-list --parents` walks them, in its order, with the
// options given (e.g. "--reverse", "--no-walk=unsorted"); `input` is given on standard input with
// "--stdin". Errors are not yet wrapped.
Result<std::vector<ListedCommit>> list_commits(const std::filesystem::path& folder, const GitArgs& args,
                                               std::optional<std::string> input = std::nullopt);

// The commits a rebase of `tip` onto `onto` replays, for `list_commits`: those of `tip` that
// `onto` lacks, oldest first, merges left out.
GitArgs replayed_commits_listing(const ArgValue& tip, const ArgValue& onto);

// Whether a folder of HEAD's tree in the working tree of `folder` holds a ".git" (a repository of
// the user's own, or one a crash damaged): Git's listings show nothing of it, and even a checkout
// that keeps ignored files deletes it where it puts a file in that folder's place. One Git run.
// Errors are not yet wrapped.
Result<bool> repository_in_tracked_folder(const std::filesystem::path& folder);
// The same look, giving the first such folder (relative to `folder`) to name in a refusal.
Result<std::optional<std::string>> tracked_folder_with_repository(const std::filesystem::path& folder);

// Where repositories of the user's own that a write could meet stand in the working tree of
// `folder`: those outside the index (`nested_repos_outside_index`) and, asked only when there is
// none of those, whether a folder of HEAD's tree holds one (`repository_in_tracked_folder`). A
// command that writes many commits asks first and leaves them unlisted when there is none. One or
// two Git runs. Errors are not yet wrapped.
struct OwnRepositories {
    std::vector<std::string> outside;
    bool in_tracked_folder = false;

    bool any() const { return !outside.empty() || in_tracked_folder; }
};
Result<OwnRepositories> own_repositories(const std::filesystem::path& folder);

// Where a trial starts: the tree of HEAD, or the tree the index holds.
enum class TrialStart : bool { Head, Index };

// The look before a command whose writes a trial makes (`refuse_nested_repo_in_the_way` over the
// trial's listing): `plan` takes the trial through the command's steps. When no trial can be made
// (Git refuses a step: unrelated histories, a name that is no commit), the `fallback` listings stand
// in for it. `also`: listings of what the trial can't make, looked at beside it. Errors are without
// the repository's id.
BackupResult<void> refuse_nested_repo_in_trial(
    const std::filesystem::path& folder, TrialStart start,
    const std::function<Result<void>(TrialMerges&)>& plan, std::span<const TreeWrites> also = {},
    std::span<const TreeWrites> fallback = {},
    std::span<const std::reference_wrapper<const ArgValue>> revisions = {});

// The look before a command that replays many commits with Git's merge machinery (a range's picks
// or reverts, a rebase, a resumed sequence): `listings`, the changes of each commit written and the
// trees put in place whole, are looked at on disk (`refuse_nested_repo_in_the_way`), with `also`;
// Git's own replay (`plan`, from `start`) is made only where it could put a file elsewhere than they
// say over a repository outside the index (`own`, when the caller has asked `own_repositories`,
// else asked here). Git's rename detection moves a folder below the top level with the names in it,
// so that is only where a path they write, or one the index holds in a top-level folder they take a
// path away from, has a name below its top-level folder that is a name on such a repository's path;
// a name below the repository's top-level folder only where that folder holds files they write or
// the index holds (the index is read when that is still open). Nothing is listed when no repository
// of the user's own is there at all. Where Git's replay must be made but `plan` can't make all of
// it (`covers`), the repository such a file could land on or in is refused. Errors are without the
// repository's id.
enum class TrialCovers : bool {
    All,
    NotAll,  // Git's steps include some the trial does not make (a rebase's merges and resets)
};
BackupResult<void> refuse_nested_repo_in_replay(
    const std::filesystem::path& folder, TrialStart start,
    const std::function<Result<void>(TrialMerges&)>& plan, std::span<const TreeWrites> listings,
    std::span<const TreeWrites> also = {},
    std::span<const std::reference_wrapper<const ArgValue>> revisions = {},
    const OwnRepositories* own = nullptr, TrialCovers covers = TrialCovers::All);

// The same for a cherry-pick (`side` Result) or a revert (Source) of `revisions`: the commit it
// names, or each commit of the range it names, in the order Git takes them. A range is looked at
// only when a repository of the user's own is there at all (`own_repositories`).
BackupResult<void> refuse_nested_repo_in_picks(const std::filesystem::path& folder, const ArgValue& revisions,
                                               WrittenSide side);

}  // namespace lb
