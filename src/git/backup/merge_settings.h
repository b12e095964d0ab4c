#pragma once
// What Git's merges take from the user's settings beyond what a trial can make.
//
//   const MergeRun run{GitMerging::Merge};
//   if (auto r = refuse_nested_repo_beyond_trial(repo.path, run); !r) ...   // before the trial
//
// A trial (trial_merges.h) runs `git merge-tree`, which merges with Git's default strategy and no
// strategy options, and reads the settings Git's merge machinery reads (how renames are followed,
// how contents compare). Git's own run takes more from the configuration: a strategy and options
// for it (a merge from `branch.<name>.mergeOptions` of the branch it merges into, or else
// `pull.twohead`; the picks of a cherry-pick, a revert or a rebase from `pull.twohead`, or from what
// a stopped sequence kept when it started), and a stash of the local changes that it puts back
// after the merge or rebase (`merge.autoStash`, `rebase.autoStash`). A subtree merge puts the other
// side's files into a folder of the tree, an octopus or "resolve" follows no rename, a strategy of
// the user's own does what it does, a stash put back follows the merge's renames: none of them is
// what the trial shows. What Git would write is then not known beforehand, and a command that
// merges so is refused while a repository of the user's own is anywhere in the working tree.
//
// The settings of the sections those commands read (`merge.*`, `rebase.*`, `pull.*` and a branch's
// `mergeOptions` and `rebase`) are held against a list of those known to leave the trial's answer
// as it is: any other, a setting a later Git adds among them, counts as beyond the trial.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/backup/backup.h"

namespace lb {

struct OwnRepositories;

// Which of Git's commands merges, and so which settings it reads.
enum class GitMerging : std::uint8_t {
    Merge,     // `git merge`, a pull's merge among them
    Sequence,  // the picks of cherry-pick and revert, and a stopped sequence going on
    Rebase,    // `git rebase`, a pull's rebase among them
    Either,    // a pull that merges or rebases as the configuration chooses
};

struct MergeRun {
    GitMerging how = GitMerging::Merge;
    // For a merge, the branches merged into, by their short names; none: the one HEAD names.
    std::vector<std::string> into = {};
    // Already known to merge beyond the trial (a stopped sequence's own strategy, an octopus).
    bool beyond = false;
    // Git's pull runs it, which reads settings of its own.
    bool pulled = false;
    // Only a fast-forward (a pull's "--ff-only"), which takes no strategy.
    bool fast_forward_only = false;
    // A rebase that takes Git's own todo ("-i", every editor "true"), which its autosquash reorders.
    bool interactive = false;
};

// How one setting bears on a run.
enum class SettingEffect : std::uint8_t {
    None,             // the trial takes it as Git does, or it changes nothing Git writes
    Beyond,           // Git writes what no trial shows
    Stashes,          // Git stashes local changes first and puts them back after
    RecreatesMerges,  // a rebase of the run recreates merges (its own merges and resets)
    Interactive,      // a rebase of the run takes Git's own todo, which its autosquash reorders
    Autosquashes,     // Git's own todo of an interactive rebase is reordered
};

// How the setting `key`, as `git config --get-regexp` lists it (section and name in lower case,
// a branch's name as written), with `value` (none: the key alone, which Git reads as true), bears on
// `run`. A branch's setting counts only for the branch it names, which the caller checks.
SettingEffect setting_effect(std::string_view key, std::optional<std::string_view> value,
                             const MergeRun& run);

// What the settings of the repository at `folder` make of `run`.
struct RunSettings {
    bool beyond = false;            // it merges beyond the trial
    bool stashes = false;           // Git stashes local changes first, when there are any
    bool recreates_merges = false;  // a rebase of the run may recreate merges
};

// The settings of `run`: one Git run (`git config`), and one more to find HEAD's branch when a
// setting of some branch counts and `run` names no branch. Errors are not yet wrapped.
Result<RunSettings> merge_settings(const std::filesystem::path& folder, const MergeRun& run);

// Whether Git's pull, told neither to rebase nor to merge, rebases the current branch, as the
// settings of the repository at `folder` say: the branch's own "branch.<name>.rebase", else
// "pull.rebase" (a detached HEAD has only the latter); a "pull.ff" of "only" wins over both. A value
// that can't be read here as Git reads it counts as a rebase. One Git run (`git config`), and one
// more to find HEAD's branch when some branch has the setting. Errors are not yet wrapped.
Result<bool> pull_rebases_by_config(const std::filesystem::path& folder);

// Whether the sequence stopped in the Git folder `git_dir` (a rebase's "rebase-merge", or a
// cherry-pick's or revert's "sequencer") goes on with a strategy or strategy options it kept when it
// started, other than those the trial takes as Git does. Reads the files Git wrote there; no Git run.
bool stopped_sequence_beyond_trial(const std::filesystem::path& git_dir);

// The stash a stopped merge (its "MERGE_AUTOSTASH") or rebase (the "autostash" of "rebase-merge"
// or "rebase-apply") of the Git folder `git_dir` puts back when it ends, whether it goes on or is
// aborted: the stash's commit, nothing when there is none. No Git run.
enum class StoppedBy : bool { Merge, Rebase };
std::optional<ObjectId> kept_autostash(const std::filesystem::path& git_dir, StoppedBy by);

// The commits Git's merge of "FETCH_HEAD" merges, from the text of that file: one for each line
// that is not marked "not-for-merge" (several make an octopus). A line that names no commit is
// given as nothing (Git stops on it).
std::vector<std::optional<ObjectId>> fetch_head_merges(std::string_view fetch_head);

// Where a trial of the run is still needed, what it can't take there.
struct TrialScope {
    bool recreates_merges = false;  // merges and resets of a rebase, which a trial's replay leaves out
};

// Refuses with `nested_repository_in_the_way_error`, naming a repository of the user's own in the
// working tree of `folder` (`own`, when the caller has asked `own_repositories`, else asked here),
// when `run` merges beyond the trial, or when Git stashes local changes for it and there are some
// (one Git run more, only while such a repository is there). Nothing is asked when `own` holds
// none. Gives what the trial still can't take. Errors are without the repository's id.
BackupResult<TrialScope> refuse_nested_repo_beyond_trial(const std::filesystem::path& folder,
                                                         const MergeRun& run,
                                                         const OwnRepositories* own = nullptr);

}  // namespace lb
