#pragma once
// The operations of the branches area: branches, tags and reference resolution here, remotes in
// src/git/remotes/remote_commands.h. Rows: branch_commands.cpp. Listings and their readers:
// ref_listing.h.
#include <optional>
#include <string>
#include <vector>

#include "records/answers.h"
#include "records/answers_branches.h"
#include "records/requests_branches.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- Branches ----

struct BranchCreateArgs {
    CheckedName name;
    std::optional<CheckedName> start;
    bool checkout = false;
    bool force = false;
};

struct CheckoutArgs {
    CheckedName ref;
    bool detach = false;
    bool force = false;
};

struct BranchRenameArgs {
    CheckedName old_name;
    CheckedName new_name;
};

struct BranchDeleteArgs {
    CheckedName name;
    bool force = false;
};

Result<Json> list_branches(const RepoHandle& repo, const BranchListRequest& req);

Result<Prepared<BranchCreateArgs>> check_branch_create(App& app, const BranchCreateRequest& req);
Result<BranchListResponse> create_branch(const RepoHandle& repo, BranchCreateArgs args);

Result<Prepared<CheckoutArgs>> check_checkout(App& app, const CheckoutRequest& req);
Result<OkResponse> checkout(const RepoHandle& repo, CheckoutArgs args);

Result<Prepared<CheckedName>> check_cleanup_candidates(App& app, const CleanupCandidatesRequest& req);
Result<CleanupCandidatesResponse> cleanup_candidates(const RepoHandle& repo, CheckedName base);

Result<Prepared<BranchRenameArgs>> check_branch_rename(App& app, const BranchRenameRequest& req);
Result<OkResponse> rename_branch(const RepoHandle& repo, BranchRenameArgs args);

Result<Prepared<BranchDeleteArgs>> check_branch_delete(App& app, const BranchDeleteRequest& req);
Result<OkResponse> delete_branch(const RepoHandle& repo, BranchDeleteArgs args);

// A start point as the interface may hand it over: "(1a2b3c4)" becomes "1a2b3c4"; blanks only give
// none; anything else is returned trimmed, parentheses included.
std::optional<std::string> strip_parentheses(std::string_view value);

// ---- Tags ----

struct TagCreateArgs {
    CheckedName name;
    std::optional<CheckedName> ref;
    std::optional<std::string> message;  // trimmed, not empty: the tag is annotated
};

Result<Json> list_tags(const RepoHandle& repo, const TagListRequest& req);

Result<Prepared<TagCreateArgs>> check_tag_create(App& app, const TagCreateRequest& req);
Result<OkResponse> create_tag(const RepoHandle& repo, TagCreateArgs args);

Result<Prepared<CheckedName>> check_tag_delete(App& app, const TagDeleteRequest& req);
Result<OkResponse> delete_tag(const RepoHandle& repo, CheckedName name);

// The request values of git_tag_create checked in the command's order (name, ref, message), before
// the repository is looked up.
Result<TagCreateArgs> checked_tag_create(const TagCreateRequest& req);

// ---- Reference resolution ----

struct ResolveArgs {
    RefKind kind = RefKind::branch;
    CheckedName name;
};

Result<Prepared<ResolveArgs>> check_resolve_ref(App& app, const ResolveRefRequest& req);
Result<ResolveRefResponse> resolve_ref(const RepoHandle& repo, ResolveArgs args);

// The name rule of `git_resolve_ref` on the trimmed name: not empty, no leading "-", no "..", and
// for a commit hexadecimal digits only.
bool valid_resolve_name(RefKind kind, std::string_view name);

// "refs/heads/<name>" and then "refs/remotes/<remote>/<name>" per remote, in the remotes' order.
std::vector<std::string> remote_branch_candidates(std::string first, const std::vector<std::string>& remotes,
                                                  std::string_view name);

// The candidate texts for `kind`, tried in order: a full name ("refs/heads/...", "refs/remotes/..."
// for a branch, "refs/tags/..." for a tag) alone; a branch's short name as a local branch, on each
// remote, then, where it holds a "/", as a remote-tracking branch's listed name.
std::vector<std::string> qualify_ref_name(RefKind kind, std::string_view name,
                                          const std::vector<std::string>& remotes);

// ---- Argument lists ----

// "branch" ["-a"] "--format=<branch listing>". No sort option: Git's own order is kept. Git
// computes the ahead/behind counts of every branch inside this one run.
GitArgs build_branch_list_args(bool include_remotes);
// "branch" <name> [<start>]: creates without touching the working tree.
GitArgs branch_create_args(const CheckedName& name, const std::optional<CheckedName>& start);
// "switch" "--no-overwrite-ignore" ["--discard-changes"] "-c" <name> [<start>].
GitArgs switch_create_args(const CheckedName& name, const std::optional<CheckedName>& start, bool force);
// "switch" "--no-overwrite-ignore" ["--discard-changes"] ["--detach"] ["--no-guess"] "--" <ref>.
GitArgs checkout_args(const CheckedName& ref, bool force, bool detach, bool no_guess);
// "for-each-ref" "--format=<cleanup listing>" "refs/heads".
GitArgs cleanup_branches_args();
// "for-each-ref" "--merged=refs/heads/<base>" "--format=<name listing>" "refs/heads".
GitArgs cleanup_merged_args(const CheckedName& base);
// "branch" "-m" "--" <old> <new>.
GitArgs branch_rename_args(const CheckedName& old_name, const CheckedName& new_name);
// "branch" "-d"|"-D" "--" <name>.
GitArgs branch_delete_args(const CheckedName& name, bool force);
// "rev-parse" "--verify" "-q" "refs/heads/<name>".
GitArgs branch_tip_args(const CheckedName& name);
// "tag" "-l" "--format=<tag listing>".
GitArgs tag_list_args();
// Annotated: "tag" "-a" <name> "-F" "-" [<ref>], the message on standard input; else "tag" <name>
// [<ref>].
GitArgs tag_create_args(const CheckedName& name, const std::optional<CheckedName>& ref, bool annotated);
// "tag" "-d" "--" <name>.
GitArgs tag_delete_args(const CheckedName& name);
// "rev-parse" "--verify" "-q" <candidate>.
GitArgs resolve_candidate_args(const ProgramArg& candidate);

}  // namespace lb
