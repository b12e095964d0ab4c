#pragma once
// What Git's merges take from the user's settings beyond what a trial can make.
//
//   const MergeRun run{GitMerging::Merge};
//   if (auto r = refuse_nested_repo_beyond_trial(repo.path, run); !r) ...   // before the trial
//
// A trial (trial_merges.h) runs `git merge-tree`, which merges with Git's default strategy and no
// strategy options. Git's own run takes a strategy, and options for it, from the configuration: a
// merge from `branch.<name>.mergeOptions` of the branch it merges into, or else `pull.twohead`; the
// picks of a cherry-pick, a revert or a rebase from `pull.twohead`, or from what a stopped sequence
// kept when it started. A subtree merge puts the other side's files into a folder of the tree, an
// octopus or "resolve" follows no rename, a strategy of the user's own does what it does: none of
// them is what the trial shows. What Git would write is then not known beforehand, and a command
// that merges so is refused while a repository of the user's own is anywhere in the working tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/result.h"
#include "src/git/backup/backup.h"

namespace lb {

struct OwnRepositories;

// Which of Git's runs merges, and so which settings it reads.
enum class GitMerging : std::uint8_t {
    Merge,     // `git merge`, a pull's merge among them
    Sequence,  // the picks of cherry-pick, revert and rebase (a pull's rebase among them)
};

struct MergeRun {
    GitMerging how = GitMerging::Merge;
    // For Merge, the branches merged into, by their short names; none: the one HEAD names.
    std::vector<std::string> into = {};
    // Already known to merge beyond the trial (a stopped sequence's own strategy, an octopus).
    bool beyond = false;
};

// Whether `run` merges, under the configuration of the repository at `folder`, with a strategy
// other than Git's default, or with options for it: one Git run (`git config`), and one more to
// find HEAD's branch when a merge's options for some branch are beyond it. Options that change no
// path of the merge (--no-ff, --log, --squash, ...) are not. Errors are not yet wrapped.
Result<bool> merges_beyond_trial(const std::filesystem::path& folder, const MergeRun& run);

// Whether the sequence stopped in the Git folder `git_dir` (a rebase's "rebase-merge", or a
// cherry-pick's or revert's "sequencer") goes on with a strategy or strategy options it kept when it
// started. Reads the files Git wrote there; no Git run.
bool stopped_sequence_beyond_trial(const std::filesystem::path& git_dir);

// Refuses with `nested_repository_in_the_way_error`, naming a repository of the user's own in the
// working tree of `folder` (`own`, when the caller has asked `own_repositories`, else asked here),
// when `run` merges beyond the trial. Nothing is asked when `own` holds none. Errors are without the
// repository's id.
BackupResult<void> refuse_nested_repo_beyond_trial(const std::filesystem::path& folder, const MergeRun& run,
                                                   const OwnRepositories* own = nullptr);

}  // namespace lb
