// Branch listing, creation, checkout, cleanup candidates, rename and deletion.
#include <functional>

#include "records/json_writer.h"
#include "records/large_buffer.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/branches/branch_commands.h"
#include "src/git/branches/ref_listing.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kCheckoutDiscard = "checkout-discard";

// The listing is read as Git writes it, never held whole.
Result<BranchListResponse> read_branches(const RepoHandle& repo, bool include_remotes) {
    BranchListResponse r{repo.repo_id, {}, {}};
    BranchListStream branches([&r](BranchInfo&& b) { r.branches.push_back(std::move(b)); });
    GitCall call(build_branch_list_args(include_remotes));
    call.on_stdout = [&branches](std::string_view piece) { branches.feed(piece); };
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    branches.finish();
    r.current = current_branch_name(r.branches);
    return r;
}

// Whether HEAD is known to name a reference; a failed read says no.
bool attached_head(const RepoHandle& repo) {
    auto head = or_nothing(read_head_branch(repo));
    return head && !head->detached();
}

// Snapshot of the working tree before a switch that discards its changes; the commit of a detached
// HEAD that nothing else reaches is kept too, when the switch goes to another (`to`).
Result<void> backup_before_discard(const RepoHandle& repo, const HeadTarget& to) {
    auto b = take_safety_backup(repo.path, kCheckoutDiscard);
    if (!b) return with_repo_id(std::move(b).error(), repo.repo_id);
    if (auto k = keep_head_left(repo.path, kCheckoutDiscard, to, BranchFollows::No, b->has_value()); !k)
        return with_repo_id(std::move(k).error(), repo.repo_id);
    return {};
}

// The commits a switch to `ref` may put in place: the branch it names (the commit, detached), else
// the commit it names, else the remote-tracking branches of that name a switch would start a branch
// from. None when it names nothing: the switch fails on it itself.
Result<std::vector<ObjectId>> switch_targets(const RepoHandle& repo, const CheckedName& ref, bool detach) {
    std::vector<ObjectId> out;
    if (!detach) {
        GitCall branch{"rev-parse", "-q", "--verify"};
        branch.args.join("refs/heads/", ref, "^{commit}");
        auto id = run_git_lookup_id(repo, std::move(branch), 1);
        if (!id) return std::move(id).error();
        if (*id) return std::vector<ObjectId>{std::move(**id)};
    }
    auto id = commit_named(repo, ref);
    if (!id) return std::move(id).error();
    if (*id) return std::vector<ObjectId>{std::move(**id)};
    // A name with a pattern's characters is no branch name Git would look for on a remote.
    if (detach || ref.view().find_first_of("*?[\\") != std::string_view::npos) return out;
    GitArgs remote{"for-each-ref", "--format=%(objectname)"};
    remote.join("refs/remotes/*/", ref);
    auto listed = run_git(repo, std::move(remote));
    if (!listed) return std::move(listed).error();
    for_each_line(listed->out, [&](std::string_view line) {
        if (auto c = ObjectId::from_git(line)) out.push_back(std::move(*c));
    });
    return out;
}

// Under "submodule.recurse" Git's switch moves every submodule whose recorded commit changes (with
// `discard`, every one not at the new commit), and "--no-overwrite-ignore" reaches no further than
// the superproject: an ignored folder of the submodule in the way goes, a repository of its own in
// it included. What the switch may put in place is looked at first; `targets` are asked only when
// Git follows submodules at all, or the switch discards changes.
//
// "--no-overwrite-ignore" keeps ignored files, but Git takes a folder whose files are all tracked for
// its own: a repository of the user's own in it (its ".git" is in no listing) goes where the target
// puts a file in the folder's place. Where a tracked folder holds one, the trees the switch may put
// in place are looked at too.
Result<void> refuse_nested_repo_in_switch(const RepoHandle& repo, bool discard,
                                          const std::function<Result<std::vector<ObjectId>>()>& targets) {
    std::optional<std::vector<ObjectId>> known;
    const auto commits = [&]() -> Result<std::vector<ObjectId>> {
        if (!known) {
            auto found = targets();
            if (!found) return std::move(found).error();
            known = std::move(*found);
        }
        return *known;
    };
    auto in_tracked = repository_in_tracked_folder(repo.path);
    if (!in_tracked) return with_repo_id(std::move(in_tracked).error(), repo.repo_id);
    if (*in_tracked) {
        auto found = commits();
        if (!found) return std::move(found).error();
        std::vector<TreeWrites> whole;
        for (const auto& c : *found) whole.push_back(whole_tree_writes(c));
        if (auto r = refuse_nested_repo_in_the_way(repo.path, whole); !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
    }
    const auto writes = [&]() -> Result<std::vector<TreeWrites>> {
        auto found = commits();
        if (!found) return std::move(found).error();
        std::vector<TreeWrites> out;
        for (const auto& c : *found)
            out.push_back(discard ? discarding_checkout_writes(c) : whole_tree_writes(c));
        return out;
    };
    // A switch that discards changes also puts back each of the target's files that only the
    // working tree changed, and Git deletes a folder that has taken such a file's place with all it
    // holds.
    if (discard) {
        auto written = writes();
        if (!written) return std::move(written).error();
        if (auto r = refuse_nested_repo_in_the_way(repo.path, *written); !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
    }
    const auto how = discard ? SubmoduleCheckout::Discarding : SubmoduleCheckout::Keeping;
    if (auto r = refuse_nested_repo_in_switched_submodules(repo.path, writes, how); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

}  // namespace

// ---- Argument lists ----

GitArgs build_branch_list_args(bool include_remotes) {
    GitArgs a{"branch"};
    a.add_if(include_remotes, "-a").option("--format=", branch_list_format());
    return a;
}

GitArgs branch_create_args(const CheckedName& name, const std::optional<CheckedName>& start) {
    GitArgs a{"branch"};
    a.add(name);
    if (start) a.add(*start);
    return a;
}

// An ignored file that the target tracks (.env, keys) is in no commit and no snapshot: Git's
// switch overwrites it by default, so it is told to refuse instead.
GitArgs switch_create_args(const CheckedName& name, const std::optional<CheckedName>& start, bool force) {
    GitArgs a{"switch", "--no-overwrite-ignore"};
    a.add_if(force, "--discard-changes").add("-c").add(name);
    if (start) a.add(*start);
    return a;
}

GitArgs checkout_args(const CheckedName& ref, bool force, bool detach, bool no_guess) {
    GitArgs a{"switch", "--no-overwrite-ignore"};
    a.add_if(force, "--discard-changes").add_if(detach, "--detach").add_if(no_guess, "--no-guess");
    a.end_of_options().add(ref);
    return a;
}

GitArgs cleanup_branches_args() {
    GitArgs a{"for-each-ref"};
    a.option("--format=", cleanup_branches_format()).add("refs/heads");
    return a;
}

GitArgs cleanup_merged_args(const CheckedName& base) {
    std::string merged_into = "refs/heads/";
    merged_into += base.view();
    GitArgs a{"for-each-ref"};
    a.option("--merged=", merged_into).option("--format=", branch_names_format()).add("refs/heads");
    return a;
}

GitArgs branch_rename_args(const CheckedName& old_name, const CheckedName& new_name) {
    GitArgs a{"branch", "-m", "--"};
    a.add(old_name).add(new_name);
    return a;
}

GitArgs branch_delete_args(const CheckedName& name, bool force) {
    GitArgs a{"branch"};
    a.add(force ? Lit("-D") : Lit("-d")).end_of_options().add(name);
    return a;
}

GitArgs branch_tip_args(const CheckedName& name) {
    GitArgs a{"rev-parse", "--verify", "-q"};
    a.join("refs/heads/", name);
    return a;
}

std::optional<std::string> strip_parentheses(std::string_view value) {
    if (is_blank(value)) return std::nullopt;
    if (value.size() >= 2 && value.front() == '(' && value.back() == ')') {
        auto inner = trim_unicode(value.substr(1, value.size() - 2));
        if (!inner.empty() && is_hex(inner)) return std::string(inner);
    }
    return std::string(value);
}

// ---- Listing ----

// Each branch is written into the answer as soon as Git has listed it; the answer's head, which
// names the current branch, is put in front once the listing has ended.
Result<Json> list_branches(const RepoHandle& repo, const BranchListRequest& req) {
    JsonWriter w(std::size_t{64} << 10);
    w.begin_array();
    std::optional<std::string> current;
    BranchListStream branches([&](BranchInfo&& b) {
        if (b.current && !current) current = b.name;
        const auto len = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
        const std::size_t texts = b.name.size() + b.full_name.size() + len(b.upstream) + len(b.remote) +
                                  len(b.last_commit_message) + len(b.last_commit_sha);
        // Every byte of the texts as an escape at worst, and the keys and numbers.
        w.reserve_streamed(6 * texts + 512, kStreamedAnswerBound);
        write_json(w, b);
    });
    GitCall call(build_branch_list_args(req.include_remotes));
    call.on_stdout = [&branches](std::string_view piece) { branches.feed(piece); };
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    branches.finish();
    w.end_array();
    Json answer{w.take()};
    finish_branch_list_response(answer.text, repo.repo_id, current.value_or(""));
    return answer;
}

// ---- Creation and checkout ----

Result<Prepared<BranchCreateArgs>> check_branch_create(App& app, const BranchCreateRequest& req) {
    if (req.force && !req.confirm) return invalid_argument_error(kConfirmRequired);
    auto name = require_branch_name(req.name, "branch name", "Branch name");
    if (!name) return std::move(name).error();
    std::optional<CheckedName> start;
    if (auto s = req.start_point ? strip_parentheses(*req.start_point) : std::nullopt) {
        auto checked = require_arg(*s, "Start point");
        if (!checked) return std::move(checked).error();
        start = std::move(*checked);
    }
    return in_repo(app, req.repo_id,
                   BranchCreateArgs{std::move(*name), std::move(start), req.checkout, req.force});
}

Result<BranchListResponse> create_branch(const RepoHandle& repo, BranchCreateArgs args) {
    if (args.start) {
        if (auto r = reach_revisions(repo, {&*args.start}); !r) return std::move(r).error();
    }
    // On a detached HEAD the new branch is switched to, so that later commits land on it instead of
    // on a detached HEAD; so it is when HEAD can't be read.
    const bool switch_to = args.checkout || !attached_head(repo);
    if (!switch_to) {
        if (auto r = run_git(repo, branch_create_args(args.name, args.start)); !r)
            return std::move(r).error();
        return read_branches(repo, false);
    }
    // Without a start point the new branch is HEAD's commit: no submodule changes commit, though a
    // switch that discards changes still puts back every one not at it.
    if (args.start || args.force) {
        const auto start = [&]() -> Result<std::vector<ObjectId>> {
            const ProgramArg head = ProgramArg::made_here("HEAD");
            auto id = commit_named(repo, args.start ? static_cast<const ArgValue&>(*args.start) : head);
            if (!id) return std::move(id).error();
            if (!*id) return std::vector<ObjectId>();
            return std::vector<ObjectId>{std::move(**id)};
        };
        if (auto r = refuse_nested_repo_in_switch(repo, args.force, start); !r) return std::move(r).error();
    }
    if (args.force) {
        // Without a start point the new branch takes HEAD's commit along.
        const HeadTarget to = [&]() -> Result<std::optional<ObjectId>> {
            const ProgramArg head = ProgramArg::made_here("HEAD");
            return commit_named(repo, args.start ? static_cast<const ArgValue&>(*args.start) : head);
        };
        if (auto b = backup_before_discard(repo, to); !b) return std::move(b).error();
    }
    if (auto r = run_git(repo, switch_create_args(args.name, args.start, args.force)); !r)
        return std::move(r).error();
    // The interface has always received this failure without the repository's id.
    auto after = read_head_branch(RepoHandle{repo.path, repo.lock, {}});
    if (!after) return std::move(after).error();
    const std::string current(after->name());
    if (current != args.name.view()) {
        return git_error(ErrorCode::GitCommandFailed,
                         "branch '" + args.name.str() + "' exists but HEAD is not attached (current: '" +
                             (current.empty() ? std::string("detached") : current) +
                             "'). Refusing success \u2014 create a real checkout before committing.");
    }
    return read_branches(repo, false);
}

Result<Prepared<CheckoutArgs>> check_checkout(App& app, const CheckoutRequest& req) {
    if (req.force && !req.confirm) return invalid_argument_error(kConfirmRequired);
    // Any reference or commit: not checked as a branch name.
    auto ref = require_arg(req.ref, "ref", "Ref");
    if (!ref) return std::move(ref).error();
    return in_repo(app, req.repo_id, CheckoutArgs{std::move(*ref), req.detach, req.force});
}

Result<OkResponse> checkout(const RepoHandle& repo, CheckoutArgs args) {
    // A switch to a branch takes refs/heads/<ref> or refuses: only a detached one reads a revision.
    // A branch's full name is taken as that branch, which Git's switch takes only by its name; no
    // remote-tracking branch of the name is then looked for in its place.
    bool full_branch_name = false;
    if (args.detach) {
        if (auto r = reach_revisions(repo, {&args.ref}); !r) return std::move(r).error();
    } else if (args.ref.view().starts_with("refs/heads/")) {
        auto name = require_arg(args.ref.view().substr(std::string_view("refs/heads/").size()), "ref", "Ref");
        if (!name) return with_repo_id(std::move(name).error(), repo.repo_id);
        args.ref = std::move(*name);
        full_branch_name = true;
    } else {
        // A short name that is both a local and a remote-tracking branch is read two ways by Git.
        CheckedName* const named[] = {&args.ref};
        if (auto r = reach_branches(repo, named, BranchReading::Switch); !r) return std::move(r).error();
    }
    const auto targets = [&] { return switch_targets(repo, args.ref, args.detach); };
    if (auto r = refuse_nested_repo_in_switch(repo, args.force, targets); !r) return std::move(r).error();
    if (args.force) {
        // A switch that may start a branch from one of several remotes' goes on top of them.
        const HeadTarget to = [&]() -> Result<std::optional<ObjectId>> {
            auto found = targets();
            if (!found) return std::move(found).error();
            if (found->size() != 1) return std::optional<ObjectId>();
            return std::optional<ObjectId>(std::move(found->front()));
        };
        if (auto b = backup_before_discard(repo, to); !b) return std::move(b).error();
    }
    if (auto r = run_git(repo, checkout_args(args.ref, args.force, args.detach, full_branch_name)); !r)
        return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// ---- Cleanup candidates ----

Result<Prepared<CheckedName>> check_cleanup_candidates(App& app, const CleanupCandidatesRequest& req) {
    auto base = require_arg(req.base, "branch", "Branch");
    if (!base) return std::move(base).error();
    return in_repo(app, req.repo_id, std::move(*base));
}

Result<CleanupCandidatesResponse> cleanup_candidates(const RepoHandle& repo, CheckedName base) {
    auto branches = run_git(repo, cleanup_branches_args());
    if (!branches) return std::move(branches).error();
    auto merged = run_git(repo, cleanup_merged_args(base));
    if (!merged) return std::move(merged).error();
    auto head = read_head_branch(repo);
    if (!head) return std::move(head).error();
    auto list = parse_cleanup_candidates(branches->out, merged->out, head->name(), base.view());
    return CleanupCandidatesResponse{repo.repo_id, std::move(base).str(), std::move(list)};
}

// ---- Rename and deletion ----

Result<Prepared<BranchRenameArgs>> check_branch_rename(App& app, const BranchRenameRequest& req) {
    if (is_blank(req.old_name) || is_blank(req.new_name))
        return invalid_argument_error("old_name and new_name must not be empty");
    auto old_name = require_branch_name(req.old_name, "old branch name", "Old branch name");
    if (!old_name) return std::move(old_name).error();
    auto new_name = require_branch_name(req.new_name, "new branch name", "New branch name");
    if (!new_name) return std::move(new_name).error();
    return in_repo(app, req.repo_id, BranchRenameArgs{std::move(*old_name), std::move(*new_name)});
}

Result<OkResponse> rename_branch(const RepoHandle& repo, BranchRenameArgs args) {
    if (auto r = run_git(repo, branch_rename_args(args.old_name, args.new_name)); !r)
        return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<BranchDeleteArgs>> check_branch_delete(App& app, const BranchDeleteRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    // Checked as a branch name before anything runs: "main@{1}" would otherwise reach rev-parse as
    // a reflog entry, and its commit would be pinned as this branch's backup.
    auto name = require_branch_name(req.name, "branch name", "Branch name");
    if (!name) return std::move(name).error();
    return in_repo(app, req.repo_id, BranchDeleteArgs{std::move(*name), req.force});
}

Result<OkResponse> delete_branch(const RepoHandle& repo, BranchDeleteArgs args) {
    if (args.force) {
        // Git refuses nothing in a forced deletion, so the tip is pinned first: an unmerged branch
        // deleted by mistake stays recoverable from its backup reference.
        auto tip = run_git_trimmed(repo, branch_tip_args(args.name));
        if (!tip) return std::move(tip).error();
        auto pin = pin_backup_ref(repo.path, *tip, "branch-delete-" + args.name.str());
        if (!pin) return with_repo_id(std::move(pin).error(), repo.repo_id);
    }
    if (auto r = run_git(repo, branch_delete_args(args.name, args.force)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
