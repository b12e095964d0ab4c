#pragma once
// The operations of the diff area. Rows: diff_commands.cpp.
//
// Every diff that is parsed or handed out is made with fixed output options (fixed_diff_args), so
// that the user's Git configuration (prefixes, colour, external diff tools, text conversion,
// submodule format, rename detection) cannot change what the parser reads or what a patch holds.
#include <optional>
#include <string>
#include <variant>

#include "records/answers.h"
#include "records/answers_diff.h"
#include "records/requests_diff.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// The error of a command that answers some failures as the error record and others as the
// system's plain text (git_apply_patch: its temporary file has always been reported as the text
// alone).
struct RecordOrText {
    std::variant<GitCommandError, ErrorText> error;
};
std::string error_text(RecordOrText&& e);

// ---- Working-tree diffs ----
//
// Diff records are views into the text they were read from, so the operations that parse a diff
// answer encoded JSON, made while that text is alive.

// The answer written as Git writes the diff.
Result<Json> read_worktree_diff(const RepoHandle& repo, const DiffRequest& req);

struct DiffFileArgs {
    RepoPath path;
    bool staged = false;
};
Result<Prepared<DiffFileArgs>> check_diff_file(App& app, const DiffFileRequest& req);
Result<Json> read_file_diff(const RepoHandle& repo, DiffFileArgs args);

// ---- Line staging ----

struct ApplyLinesArgs {
    RepoPath path;
    std::string patch;
    bool reverse = false;
    bool worktree = false;
};
// Before the queue: an empty patch, an unconfirmed discard, a bad path, and a patch that changes
// any other file than the one named (Git reads the patch, nothing else) are refused.
Result<Prepared<ApplyLinesArgs>> check_apply_lines(App& app, const ApplyLinesRequest& req);
// A link in the work tree is staged whole, as Git stages it, never as the patch's text.
Result<OkResponse> apply_lines(const RepoHandle& repo, ApplyLinesArgs args);

// ---- Commit inspection ----

Result<Prepared<CheckedName>> check_commit_files(App& app, const ShowCommitFilesRequest& req);
Result<CommitFilesResponse> list_commit_files(const RepoHandle& repo, CheckedName sha);

struct CommitFileArgs {
    CheckedName sha;
    RepoPath path;
};
Result<Prepared<CommitFileArgs>> check_commit_file(App& app, const DiffCommitFileRequest& req);
Result<Json> diff_commit_file(const RepoHandle& repo, CommitFileArgs args);

// ---- Patches ----

Result<PatchText> create_patch(const RepoHandle& repo, const CreatePatchRequest& req);

Result<Prepared<ApplyPatchRequest>> check_apply_patch(App& app, const ApplyPatchRequest& req);
Expected<OkResponse, RecordOrText> apply_patch(const RepoHandle& repo, ApplyPatchRequest req);

struct BranchRange {
    CheckedName base;
    CheckedName head;
};
Result<Prepared<BranchRange>> check_diff_branches(App& app, const DiffBranchesRequest& req);
Result<std::string> diff_branches(const RepoHandle& repo, BranchRange range);

// ---- Argument lists ----

// "diff" and the output options the diff parser relies on (unified_diff.h): no colour, no external
// diff or text conversion, the "a/" and "b/" prefixes, submodules as plain sections.
GitArgs fixed_diff_args();
// "diff" with the fixed output options, then "--find-renames --unified=3" ("--cached" when
// `staged`): the run of git_diff and git_diff_file.
GitArgs worktree_diff_args(bool staged);
// The fixed output options, "--unified=3", the two sides and the path: one file of a commit.
GitArgs commit_file_diff_args(const ArgValue& base, const CheckedName& sha, const RepoPath& path);
// "rev-parse -q --verify <sha>^^{commit}": whether the revision has a first parent.
GitArgs first_parent_probe_args(const CheckedName& sha);
// "diff" with the fixed output options, "--binary --find-renames" ("--cached" when `staged`).
GitArgs create_patch_args(bool staged);
// "apply --whitespace=nowarn" ("--check" when `check_only`) and the patch file.
GitArgs apply_patch_args(bool check_only, const ProgramArg& patch_file);
// "diff --no-color --stat <base>..<head> --" and "log --no-color --oneline -n 20 <base>..<head> --".
GitArgs branch_stat_args(const BranchRange& range);
GitArgs branch_log_args(const BranchRange& range);

}  // namespace lb
