#pragma once
// Submodules Git writes into. A checkout or a hard reset under "submodule.recurse" moves each
// active, populated submodule whose recorded commit changes (a hard reset: each one not at it) and
// goes on into that submodule's own; a submodule update checks out, merges or rebases the recorded
// commit in it, and a pull under "submodule.recurse" runs such an update after its merge or rebase.
// Git deletes an ignored folder of the submodule in the way of the new tree, a repository of its
// own in it included. These look into every submodule Git will write into, by the rules of
// `refuse_nested_repo_in_the_way` (the tree put in place there: from what the submodule has checked
// out to the commit the superproject records), and refuse with `nested_repository_in_the_way_error`
// naming the repository from `folder` ("sub/deps/inner").
//
//   const auto writes = [&]() -> BackupResult<std::vector<TreeWrites>> {
//       return std::vector<TreeWrites>{whole_tree_writes(target)};   // asked only when needed
//   };
//   if (auto r = refuse_nested_repo_in_switched_submodules(repo.path, writes); !r)
//       return with_repo_id(std::move(r).error(), repo.repo_id);
//
// Which submodules Git writes into is asked of Git: "submodule.recurse" and the update modes through
// `git config`, the submodules' names and paths through `git config` of ".gitmodules" as Git reads
// it (the working tree's, else the index's or HEAD's), populated ones from their ".git", and whether
// one is active through `git submodule status`, asked only of a submodule where a repository is in
// the way (elsewhere the answer changes nothing). The submodules Git moves are found by listing only
// the paths of populated submodules, and nothing more runs when none changes commit. Without
// "submodule.recurse" a checkout or a reset costs one `git config` run more; with it and no
// ".gitmodules", two.
//
// Every function runs Git and blocks; callers hold the repository's queue. Errors are without the
// repository's id and not yet wrapped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/git/backup/backup.h"

namespace lb {

// Whether Git's checkouts and hard resets in `folder` go on into submodules ("submodule.recurse",
// as Git reads it). One Git run. A value Git can't read says no: the command then fails on it
// itself, before it writes.
BackupResult<bool> submodules_follow_checkouts(const std::filesystem::path& folder);

// How a checkout treats the submodules Git moves.
enum class SubmoduleCheckout : bool {
    Keeping,     // a switch: each one whose recorded commit changes, moved from its checked-out commit
    Discarding,  // "--discard-changes", a hard reset: each one not at the new commit or with changes
                 // of its own, reset to the new commit
};

// What a discarding checkout of `commit` moves: the gitlinks where the submodule's checked-out
// commit differs from the one `commit` records, or the submodule has changes of its own (untracked
// files aside, which Git leaves).
TreeWrites discarding_checkout_writes(const ArgValue& commit);

// Checkouts: a switch, a bisect's steps and its reset, a flow's checkout. The gitlinks on the
// written side of the listings `writes` gives are the commits submodules move to: for a keeping
// checkout `whole_tree_writes` of each commit the switch may put in place (none when it names none:
// the switch then fails on it itself), for a bisect's search also `range_writes` of its commits
// (Either side); for a discarding one `discarding_checkout_writes`. Each submodule moved gets that
// commit's tree, and so on into its own. Asks `submodules_follow_checkouts` itself, and `writes`
// only when Git follows submodules and some are populated. A commit a submodule lacks passes: Git's
// checkout fails on it before it writes there.
BackupResult<void> refuse_nested_repo_in_switched_submodules(
    const std::filesystem::path& folder, const std::function<BackupResult<std::vector<TreeWrites>>()>& writes,
    SubmoduleCheckout how = SubmoduleCheckout::Keeping);

// A hard reset to commit `target`: a discarding checkout of it.
BackupResult<void> refuse_nested_repo_in_reset_submodules(const std::filesystem::path& folder,
                                                          const ObjectId& target);

// "git submodule update --init [path]": each submodule at `path` (all when absent) whose checked-out
// commit is not the one the index records gets it by its update mode (checkout, merge, rebase; none
// and commands of the user's own are passed over), the ones the update initialises included; a
// checkout goes on into the submodule's own where its configuration has "submodule.recurse". The
// update fetches a commit the submodule lacks, so such a submodule is refused when it holds a
// repository of its own outside its index (or one of its submodules does): what the commit writes
// can't be known.
BackupResult<void> refuse_nested_repo_in_submodule_update(const std::filesystem::path& folder,
                                                          std::optional<std::string_view> path);

// The update a pull runs after its merge or rebase under "submodule.recurse"
// ("submodule update --recursive" with "--checkout" or "--rebase", whatever each submodule's own
// mode).
enum class PulledSubmodules : std::uint8_t {
    Checkout,  // a merge, fast-forward or not
    Rebase,
    Either,  // the configuration chooses
};

// A pull whose merge or rebase writes the `writes` (or, when their listing fails, the `fallback`):
// each active, populated submodule whose recorded commit they change gets the new one, and so on
// into its own. Asks `submodules_follow_checkouts` itself; a commit a submodule lacks is handled as
// for an update.
BackupResult<void> refuse_nested_repo_in_pulled_submodules(const std::filesystem::path& folder,
                                                           std::span<const TreeWrites> writes,
                                                           std::span<const TreeWrites> fallback,
                                                           PulledSubmodules mode);

}  // namespace lb
