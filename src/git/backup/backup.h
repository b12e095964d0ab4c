#pragma once
// Safety backups: before a command throws work away it keeps what would be lost reachable in the
// repository itself, under an ordinary reference in refs/larchbow/backup. A backup is either a
// snapshot commit of HEAD, index and working tree made for the occasion, or a pin of an existing
// commit that is about to become unreachable (a deleted branch's tip, a dropped stash).
//
// Every function that runs Git blocks the calling thread. Callers run them inside an operation
// that holds the repository's queue (QueueRule::Exclusive), so these runs have no time limit. A
// caller that gets an error from `take_safety_backup` or `pin_backup_ref` has changed nothing and
// must not go on with its destructive step; it sets the error's `repo_id` itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/run_error.h"

namespace lb {

struct GitCall;

// A value or the error of the step that failed.
template <class T>
using BackupResult = Result<T>;

// The namespace of every backup reference.
inline constexpr char kBackupRefNamespaceText[] = "refs/larchbow/backup";
inline constexpr std::string_view kBackupRefNamespace = kBackupRefNamespaceText;

// The result of a snapshot.
struct BackupSnapshotOutcome {
    std::optional<std::string> ref_name;  // absent when nothing would have been lost
    std::uint64_t ignored_skipped = 0;    // ignored files found but not captured
    // Under NestedRepos::Refuse, the repository of its own that the operation would delete (its
    // folder, without a "/" at the end); then the snapshot wrote nothing.
    std::optional<std::string> nested_repo;
    bool nested_repo_bare = false;  // that repository is a bare one (Keep would keep it whole)
};

// What a snapshot does about a repository of its own in the working tree that the index does not
// track (`own_repository_at`): a folder whose ".git" is a Git folder or a file that names one, which
// Git lists as that folder without looking in, or a bare repository, whose files Git lists one by
// one. Git takes no path through ".git", so no snapshot can hold the first kind's Git folder, its
// history; a bare repository's history is its files, which the ignored files' limits would cut. A
// folder with a damaged Git folder (`holds_damaged_git_folder`) counts as well, wherever it stands
// outside those, and so does a repository with its own Git folder in a folder the index tracks
// (made there by "git init"), but for the index's submodules: Git's listings show nothing of those
// Git folders, not even as an untracked folder. Looking for them takes a walk of the working tree
// and one Git run per repository it finds that Git's listings did not show.
enum class NestedRepos : std::uint8_t {
    PassOver,  // the operation leaves them where they are: not looked into, not counted
    Refuse,    // the operation would delete ignored ones, folders with a damaged Git folder or
               // repositories in tracked folders (those `deletes` names): the first is named in the
               // outcome and nothing is written; a listing that fails fails the snapshot
    Keep,      // the operation deletes them, ignored, untracked or in tracked folders: their working
               // files are kept like ignored files (within the same limits; in a tracked folder, as
               // the working tree's own), the files of their Git folders, damaged ones included, are
               // counted as left out; a bare one's files are all kept, whatever their size and
               // number (one that can't be added fails the snapshot); a listing that fails fails the
               // snapshot
};

// Under NestedRepos::Refuse, whether the operation deletes the ignored repository (or the folder
// with a damaged Git folder, or the repository in a tracked folder) at `path` (relative to the
// snapshot's folder, names joined by "/", no "/" at the end).
using DeletesNestedRepo = std::function<Result<bool>(std::string_view path)>;

struct NestedRepoRule {
    NestedRepos mode = NestedRepos::PassOver;
    DeletesNestedRepo deletes;  // absent: it deletes every one
};

// ---- Taking backups (what destructive commands call) ----

// Snapshots HEAD, index and working tree of `folder` before the operation `op`. With `paths`, only
// those paths (and unmerged ones) are taken from the working tree, ignored ones included. `keep`
// names files the operation itself overwrites or deletes (`untracked_in_the_way`): they are kept
// whatever their size, ignored ones included. Gives the new reference's name, or nothing when no
// snapshot was needed (nothing would be lost, or `folder` is not an existing folder). Errors are
// made by `backup_failed_error`.
BackupResult<std::optional<std::string>> take_safety_backup(
    const std::filesystem::path& folder, std::string_view op,
    std::optional<std::span<const std::string>> paths = std::nullopt, std::span<const std::string> keep = {});

// The files that putting the tree of commit `target` in place over the working tree (a hard reset)
// overwrites or deletes although the index does not track them: untracked and ignored files at
// paths the target tracks, everything in a folder where it tracks a file, a file where it has a
// folder. Fails, naming the folder, when the target writes at or inside a repository nested in the
// working tree that the index does not track there: a snapshot keeps such a repository as a
// gitlink only, so its history and files would be lost for good. Errors are not yet wrapped.
BackupResult<std::vector<std::string>> untracked_in_the_way(const std::filesystem::path& folder,
                                                            const ObjectId& target);

// ---- Repositories nested in the way of a tree write ----
//
// Merges, picks, rebases, stash applications, bisect steps and aborts write trees over the working
// tree, and Git deletes a folder in their way without a word when nothing in it is a file Git
// would call untracked: an ignored one, or one whose files are all tracked, a repository of its own
// in it included (Git looks into no ".git"). Before such a command runs, the paths it writes are
// listed (for the merge machinery, from Git's own merges of the same inputs: trial_merges.h) and
// what stands on disk along them is looked at.

// The folders that a listing of what the index of `folder` does not hold names as such (Git ends
// each with "/" and does not look in: a repository of its own, or a whole folder with
// `--directory`), without the "/", read as the listing arrives. Errors are not yet wrapped.
Result<std::vector<std::string>> listed_folders(const std::filesystem::path& folder, GitCall call);

// The repositories of their own in the working tree of `folder` that the index does not track
// (untracked or ignored, or inside such a folder), as paths relative to `folder`; none inside one
// found. Among them the folders there that hold a damaged Git folder (`holds_damaged_git_folder`).
// One Git run and a walk of the folders outside the index. Errors are not yet wrapped.
BackupResult<std::vector<std::string>> nested_repos_outside_index(const std::filesystem::path& folder);

// A repository of the user's own that a stash of untracked files of the whole working tree deletes
// from the working tree of `folder` (its clean removes the untracked folders it saved, but for what
// Git takes for a repository and what it ignores), as a path relative to `folder`, or nothing: a
// folder that holds a damaged Git folder (`holds_damaged_git_folder`), whose ".git" Git takes no
// file of into the stash, or a bare repository, whose files the stash holds but not its empty
// folders, without which Git takes it for no repository once the entry is applied. (A stash of
// chosen paths removes only their files, and no ".git"'s.) One Git run, and one more when there is
// such a folder. Errors are not yet wrapped.
BackupResult<std::optional<std::string>> own_repo_cleaned_with_untracked(const std::filesystem::path& folder);

// Whether the index of `folder` holds an entry in its folder `rel` (a file below it, or a
// submodule's commit at it). A bare repository there is then tracked content (test data kept as a
// bare repository), not a repository outside the index. One Git run. Errors are not yet wrapped.
BackupResult<bool> index_tracks_files_in(const std::filesystem::path& folder, std::string_view rel);

// Which side of each listed change the command writes over the working tree.
enum class WrittenSide : std::uint8_t {
    Source,  // the change's source: a whole tree listed against the index, a reverted commit's parent
    Result,  // the change's result: a picked, merged or applied commit's
    Either,  // both: any commit of a range may be put in place (a bisect step)
};

// One Git run that lists changes in Git's raw form (NUL-separated, renames off), and what of them
// the command writes.
struct TreeWrites {
    GitArgs listing;
    WrittenSide written = WrittenSide::Result;
    std::optional<std::string> input;  // standard input of the listing
    GitEnv env;                        // variables of the listing's run (a trial's object folder)
};

// One change of a listing of `TreeWrites`, as Git prints it in its raw form.
struct ListedChange {
    std::string_view source_mode, result_mode;  // "000000" where that side has no such path
    std::string_view source_id, result_id;      // whole ids
    std::string_view path;
};

// Runs the listing of `writes`, with `pathspecs` after its own arguments, and hands `take` each
// change as it arrives until `take` answers false, which ends the run. Errors are those of the run
// (none once `take` has ended it), not yet wrapped.
Result<void> each_listed_change(const std::filesystem::path& folder, const TreeWrites& writes,
                                std::span<const std::string> pathspecs,
                                const std::function<bool(const ListedChange&)>& take);

// Commit `commit`'s whole tree put in place (a checkout, a reset): the paths where it differs from
// the index ("diff-index --cached").
TreeWrites whole_tree_writes(const ArgValue& commit);
// The changes from `from` to `to` (a stash entry against its base), Result side.
TreeWrites change_writes(const ArgValue& from, const ArgValue& to);
// What a merge of `theirs` into HEAD may write: their changes since the merge base. Git can't list
// them without exactly one merge base (unrelated or criss-cross histories, no commit yet).
TreeWrites merge_writes(const ArgValue& theirs);
// What merge commits of a range give.
enum class RangeMerges : bool {
    Left,      // nothing: the command leaves them out (a rebase)
    Separate,  // their changes against each parent (a bisect may put either side in place)
};
// The changes of every commit reachable from `tip` and from none of `excluded`, each against its
// parent.
TreeWrites range_writes(const ArgValue& tip, std::span<const std::reference_wrapper<const ArgValue>> excluded,
                        WrittenSide side, RangeMerges merges);
// What a rebase of `tip` onto `onto` that recreates merges ("--rebase-merges", which the user's
// configuration may choose for a pull or a rebase) puts in place besides the tree of `onto` and the
// commits' changes: a side branch that forked at a commit outside the rebase, other than where the
// rebased commits fork from `onto` (a merge base), is replayed on that commit ("reset <commit>"),
// whose whole tree goes in place. Its listings are the changes between `onto` and each such commit
// (both sides), none when there is none or `tip` or `onto` names no commit. Two Git runs to find
// them. Errors are not yet wrapped.
BackupResult<std::vector<TreeWrites>> outside_branch_points_writes(const std::filesystem::path& folder,
                                                                   const ArgValue& tip, const ArgValue& onto);
// The changes of exactly the commits `commits` (given on standard input), merges left out.
TreeWrites listed_commits_writes(std::span<const ObjectId> commits, WrittenSide side);
// The changes of every commit a cherry-pick (Result side) or revert (Source side) of `revisions`
// writes, each against its parent: the commit it names, or each commit of the range it names.
TreeWrites picked_commits_writes(const ArgValue& revisions, WrittenSide side);

// Every path a listing lists, as it is looked at, and whether the command writes it (false: the
// command takes it away).
using WrittenPathSeen = std::function<void(std::string_view path, bool written)>;

// Refuses with `nested_repository_in_the_way_error` when one of the `writes` (run in order)
// deletes or writes into a repository of the user's own in the working tree of `folder`: one at a
// folder on a written path's way that the index holds nothing of, or one (of any kind, a damaged
// Git folder too) in a folder where a write puts a file, but for the index's submodules and its
// bare test data. When a listing of `writes` fails, the `fallback` listings are looked at instead
// (none when empty); when those fail too, or there are none, and one of `revisions` names no
// commit, nothing is refused: the command fails on that name itself, in Git's own words. `seen`,
// when given, is handed every path the listings list, up to the first one that meets a
// repository. Errors are without the repository's id.
BackupResult<void> refuse_nested_repo_in_the_way(
    const std::filesystem::path& folder, std::span<const TreeWrites> writes,
    std::span<const TreeWrites> fallback = {},
    std::span<const std::reference_wrapper<const ArgValue>> revisions = {}, const WrittenPathSeen& seen = {});

// The repository that `refuse_nested_repo_in_the_way` refuses, by its path from `folder`, or
// nothing; the same errors.
BackupResult<std::optional<std::string>> nested_repo_in_the_way(
    const std::filesystem::path& folder, std::span<const TreeWrites> writes,
    std::span<const TreeWrites> fallback = {},
    std::span<const std::reference_wrapper<const ArgValue>> revisions = {}, const WrittenPathSeen& seen = {});

// The refusal for what `nested_repo_in_the_way` found: its error, the repository's
// `nested_repository_in_the_way_error`, or nothing.
BackupResult<void> refusal_for(BackupResult<std::optional<std::string>> met);

// "the nested repository \"{path}\" is in the way, and a backup can't keep its history and files;
// move it out of the working tree first", code git_command_failed.
GitCommandError nested_repository_in_the_way_error(std::string_view path);

// Keeps commit `commit` reachable under a new backup reference before the operation `op` makes it
// unreachable. Gives the reference's full name; errors are made by `backup_failed_error`.
BackupResult<std::string> pin_backup_ref(const std::filesystem::path& folder, const ObjectId& commit,
                                         std::string_view op);
// The same for an id held as text (as Git printed it): one that is no object id fails like a
// failed pin, before any Git runs.
BackupResult<std::string> pin_backup_ref(const std::filesystem::path& folder, std::string_view commit,
                                         std::string_view op);

// Keeps the commit HEAD names under a new backup reference before a sequence of Git's (a rebase, a
// pick or a revert) moves the branch step by step: a Git cut short half way leaves a branch that
// holds only some of the steps, and a step marked done that it never made, which its continue
// passes over. Gives the reference's full name, or nothing while HEAD names no commit; errors are
// made by `backup_failed_error`.
BackupResult<std::optional<std::string>> pin_head_backup(const std::filesystem::path& folder,
                                                         std::string_view op);

// ---- Commits a step leaves behind ----
//
// A step that moves HEAD or a branch away from a commit (a reset, an abort that goes back to where
// the operation started, a switch, a worktree's removal) leaves that commit to Git's reflogs alone
// when no other reference reaches it: commits of the user's own on a detached HEAD, or made at a
// stop of a rebase. Those are kept under a backup reference before the step.

// A reference the step is about to move: its name as Git's "--exclude" matches it ("HEAD",
// "refs/heads/main", "worktrees/*/HEAD"), the commit it names now, and the commit it will name;
// nothing when it goes away or only moves on to commits that some reference left in place reaches.
struct RefMove {
    std::string ref;
    ObjectId from;
    std::optional<ObjectId> to;
};

// Keeps under a new backup reference of `op` each commit that one of `moves` leaves and that
// nothing reaches once they are made: no reference the step leaves in place (a linked worktree's
// HEAD, a backup, a tag), and no commit a moved one goes to. One Git run for each commit left that
// is no moved reference's new commit, and a backup reference's runs for each that would be lost.
// Errors are made by `backup_failed_error`.
BackupResult<void> keep_commits_left(const std::filesystem::path& folder, std::string_view op,
                                     std::span<const RefMove> moves);

// Whether the branch HEAD is on moves with HEAD (a reset, an abort) or stays where it is (a switch
// to another branch).
enum class BranchFollows : bool { No, Yes };

// The commit a step moves HEAD to, asked only when HEAD's commit may be left behind; nothing when
// the step moves it on top of what the references left in place reach.
using HeadTarget = std::function<Result<std::optional<ObjectId>>()>;

// `keep_commits_left` for a step that moves HEAD to `to`, and with it the branch it is on when
// `follows`. Nothing is asked of Git when `head_kept` (a snapshot of the step holds HEAD's commit);
// otherwise the branch HEAD is on is read (one Git run), and, when HEAD is detached or its branch
// moves, HEAD's commit and the target (one run, and the target's own).
BackupResult<void> keep_head_left(const std::filesystem::path& folder, std::string_view op,
                                  const HeadTarget& to, BranchFollows follows, bool head_kept = false);

// Whether a snapshot that would keep nothing HEAD does not is written all the same.
enum class SnapshotWhen : bool {
    Changed,  // only when something would be lost
    Always,   // also of a clean worktree, so that its HEAD commit stays recorded
};

// The snapshot itself, for callers that need its outcome (removing a linked worktree passes that
// worktree as `folder` and as `worktree`). With a `worktree`, ignored files are captured even when
// nothing else changed. `nested` applies without `paths` only. Errors are those of the failing
// step, not yet wrapped.
//
// Each snapshot also removes the scratch folders that snapshots of killed programs left in the Git
// folder; one that a running snapshot, of this process or another, still holds is kept.
BackupResult<BackupSnapshotOutcome> create_backup_snapshot(
    const std::filesystem::path& folder, std::string_view op,
    std::optional<std::span<const std::string>> paths = std::nullopt,
    std::optional<std::string_view> worktree = std::nullopt, std::span<const std::string> keep = {},
    SnapshotWhen when = SnapshotWhen::Changed, const NestedRepoRule& nested = {});

// "the nested repository \"{path}\" would be deleted, and a backup can't keep its history and
// files; move it out of the working tree first", code git_command_failed: what an operation that
// refuses (NestedRepos::Refuse) wraps with `backup_failed_error`.
GitCommandError nested_repository_deleted_error(std::string_view path);

// "backup before {op} failed, nothing was changed: {message of err}", code git_command_failed,
// git_stderr the underlying one or an empty text (never absent), repo_id absent.
GitCommandError backup_failed_error(std::string_view op, GitCommandError err);

// ---- Building blocks, shared by snapshots, pins and the listing ----

// Writes a new reference "refs/larchbow/backup/{ms}[_{k}]-{slug}" to `commit` (create-only, ten
// attempts), then prunes old backups. Gives the full reference name.
BackupResult<std::string> write_backup_ref(const std::filesystem::path& folder, const ObjectId& commit,
                                           std::string_view op);

// The "delete {ref}\n" lines for `git update-ref --stdin` that pruning runs, given the backup
// references sorted greatest name first, one per line, and the cutoff in milliseconds.
std::string select_expired_backups(std::string_view listing, std::int64_t cutoff_ms);

// The milliseconds right after the namespace of a backup reference name, or nothing.
std::optional<std::int64_t> backup_ref_millis(std::string_view ref_name);

// UTC "YYYY-MM-DDTHH:MM:SS+00:00" of milliseconds since 1970 (milliseconds dropped).
std::string format_backup_time(std::int64_t millis);

// ASCII letters lowered, ASCII letters and digits kept, every other character (per code point) "-".
std::string slugify_ascii(std::string_view text);

// 0 for names that are likely configuration or keys (captured first), 1 otherwise.
int ignored_file_class(std::string_view path);

// ---- Argument lists ----

// "update-ref -m 'larchbow backup' {ref} {commit}^{commit} ''": creates `ref` only if it does not
// exist yet, pointing at the commit `commit` peels to.
GitArgs backup_ref_create_args(const ProgramArg& ref, const ObjectId& commit);
// Every backup reference's name, greatest first, one per line (what pruning reads).
GitArgs backup_ref_names_args();
// "add" of the snapshot's working-tree paths into its scratch index: everything ("-A -- ."), or
// (`listed`) the paths written on standard input, ignored ones included.
GitArgs snapshot_add_args(bool listed);
// "add -A" of the pathspecs written on standard input (the whole tree with exclusions).
GitArgs snapshot_add_excluding_args();
// The ignored files of the working tree, those inside wholly ignored folders included; a
// repository of its own among them is listed as its folder, ending in "/".
GitArgs ignored_files_args();
// "add" of ignored files written on standard input, going on past files it can't add.
GitArgs ignored_add_args();
// "update-index --add" of the files written on standard input: files inside a repository of its
// own, which "add" passes over without a word.
GitArgs nested_files_add_args();
// "commit-tree --no-gpg-sign -m {message} -p {parent}... {tree}".
GitArgs backup_commit_args(const ProgramArg& message, std::span<const ObjectId> parents,
                           const ObjectId& tree);

}  // namespace lb
