#pragma once
// The operations of the stash area: listing, saving, applying, popping and dropping stash
// entries. Rows: stash_commands.cpp.
//
// An entry is addressed by its position in Git's stash list ("stash@{N}"). The list can change
// between the moment the interface showed it and the moment a command runs, so apply, pop and
// drop read it again first and refuse when position N is gone or holds another commit than the
// one the request names. Another program can change it between any two Git runs as well: from the
// check on, the entry is its commit and its reflog message, which stay when other entries are
// pushed or dropped (its position does not). That commit is what is applied, and the drop looks
// the entry up again by both and drops only that entry.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_commit.h"
#include "records/answers_stash.h"
#include "records/requests_stash.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- Listing ----

Result<StashListResponse> list_stashes(const RepoHandle& repo, const StashListRequest& req);

// ---- Saving ----

struct StashSaveArgs {
    std::optional<std::string> message;  // trimmed; none when blank
    bool staged_only = false;
    bool include_untracked = false;  // never with staged_only
    std::vector<RepoPath> paths;     // each one taken literally, never as a pattern
};

// The message trimmed, untracked files only without staged_only, blank paths dropped and the
// rest guarded. A staged-only stash of chosen paths is refused before the lookup: Git stashes
// every staged change for it and leaves the index and work tree of the other paths apart.
Result<Prepared<StashSaveArgs>> check_stash_save(App& app, const StashSaveRequest& req);

// Without paths, first refuses when there is nothing to stash ("No staged changes to stash",
// "No local changes to stash"), judged from one status listing; with paths Git decides what is
// stashed, and a push that saved no entry answers that refusal rather than success.
Result<OkResponse> save_stash(const RepoHandle& repo, StashSaveArgs args);

// "stash", "push", ["--message=" message], ["--staged" or "-u"], ["--", ":(literal)" path...].
GitArgs stash_push_args(const StashSaveArgs& args);
// The listing of the check before saving: "status", "--porcelain=v2", "-z", and
// "--untracked-files=all" when untracked files are stashed, else "--untracked-files=no".
GitArgs stash_precheck_args(const StashSaveArgs& args);

// The refusal text when `entries` hold nothing the save would stash, else none.
std::optional<std::string_view> nothing_to_stash(std::span<const FileStatus> entries, bool staged_only,
                                                 bool include_untracked);

// ---- Applying, popping and dropping ----

// Applies the commit of entry `index`; a stopped apply (conflicts left in the work tree) answers
// ok too and keeps the entry. Refused while unmerged paths are present, and when any of the
// entry's untracked files (or a folder it needs) is already in the work tree: git_command_failed
// "untracked files of the stash are in the way: " and the paths in the way, before anything
// changes.
Result<OkResponse> apply_stash(const RepoHandle& repo, const StashIndexRequest& req);
// The same, then after a clean apply the entry is dropped (drop_stash_commit); the entry's commit
// is pinned under a backup reference before anything changes. When the entry could not be
// dropped because the list changed, the answer is git_command_failed "The stash was applied but
// not dropped: the stash list changed before the drop, refresh it".
Result<OkResponse> pop_stash(const RepoHandle& repo, const StashIndexRequest& req);

struct StashDropArgs {
    std::uint32_t index = 0;
    std::string sha;  // trimmed; always compared
};
Result<Prepared<StashDropArgs>> check_stash_drop(App& app, const StashDropRequest& req);
// Pins the entry's commit under a backup reference, then drops it (drop_stash_commit); when the
// list changed so that it could not, "The stash list changed, refresh and try again".
Result<OkResponse> drop_stash(const RepoHandle& repo, StashDropArgs args);

// One line of the stash's reflog as the stash list shows it: the entry's position, its commit and
// the message of its line. `git stash store` can list one commit twice, under one message or two.
struct StashReflogEntry {
    std::uint32_t index = 0;
    std::string sha;
    std::string message;
};

// "stash", "list", "-z", "--format=%gd%x00%H%x00%gs".
GitArgs stash_reflog_args();
// Every record of a run made with stash_reflog_args; records without a valid "stash@{N}" are skipped.
std::vector<StashReflogEntry> parse_stash_reflog(std::string_view out);

enum class StashDropped : bool { Dropped, NotThere };

// Drops the entry `checked`, at the position the stash list gives it right before the drop
// (stash_drop_position); NotThere when the list no longer holds it. Git looks the position up once
// more itself, a moment later: when its report names another commit than the entry's (an entry
// was pushed in that moment), the entry Git dropped is pinned under a backup reference and stored
// again, and the answer is NotThere too.
Result<StashDropped> drop_stash_commit(const RepoHandle& repo, const StashReflogEntry& checked);

// Where the entry `checked` (read at position checked.index) is in `entries` (a stash list read
// later): among the positions that hold its commit under its message, `checked.index` itself while
// it is one of them; else the one nearest to it, the later one of two as near, since an entry
// pushed meanwhile moves the rest down the list. A position holding the commit under another
// message is another entry. None when no position holds the entry.
std::optional<std::uint32_t> stash_drop_position(std::span<const StashReflogEntry> entries,
                                                 const StashReflogEntry& checked);

// The listed entry at `index`: "No stashes to pop" when there is none, "The stash list changed,
// refresh and try again" when `expected` (trimmed) is given and differs from its commit id.
Result<StashReflogEntry> check_stash_entry(const RepoHandle& repo, std::uint32_t index,
                                           std::optional<std::string_view> expected);

enum class StashApplied : bool { Clean, Conflicted };

// Runs the apply of `entry` (a stash commit, or "stash@{N}") once the caller has made sure no
// unmerged path was present before: a failure that leaves unmerged paths is an apply with
// conflicts; any other failure is the error of classify_stash_apply_failure.
Result<StashApplied> apply_stash_ref(const RepoHandle& repo, const ArgValue& entry);

// The error of a failed apply: a run that did not exit with a status (Git missing, a time-out,
// an input/output error) as classified; otherwise git_command_failed with the first line of
// Git's standard error that tells what went wrong (see the .cpp), Git's standard error whole.
GitCommandError classify_stash_apply_failure(GitCommandError failed, std::string_view repo_id);

// "stash@{N}".
ProgramArg stash_ref(std::uint32_t index);
GitArgs stash_apply_args(const ArgValue& entry);
GitArgs stash_drop_args(const ProgramArg& ref);
// "stash", "show", "--only-untracked", "--name-only", "-z", entry: the entry's untracked files.
GitArgs stash_untracked_args(const ArgValue& entry);
// "stash", "store", "--message=" message, commit: the commit back in the list as its newest entry.
GitArgs stash_store_args(std::string_view message, const ObjectId& commit);

// The commit a `stash drop` reports it dropped ("Dropped stash@{N} (<id>)"); none when its
// output names none.
std::optional<std::string> dropped_stash_commit(std::string_view out);

}  // namespace lb
