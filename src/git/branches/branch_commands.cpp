// Branch listing, creation, checkout, cleanup candidates, rename and deletion.
#include <array>

#include "records/answers.h"
#include "records/requests.h"
#include "src/git/backup/backup.h"
#include "src/git/branches/branch_list.h"
#include "src/git/branches/command_bodies.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"
#include "src/lib/command_areas.h"

namespace lb {

namespace {

constexpr std::string_view kConfirmRequired = "destructive operation requires confirm: true";
constexpr std::string_view kCheckoutDiscard = "checkout-discard";

// Non-empty after trimming (lower-case label) and no leading dash (capitalised label): the two
// labels differ in the texts the interface matches.
Result<std::string> checked_name(std::string_view value, std::string_view empty_label,
                                 std::string_view dash_label) {
    auto v = require_non_empty(value, empty_label);
    if (!v) return std::move(v).error();
    if (auto d = reject_dash_prefixed(*v, dash_label); !d) return std::move(d).error();
    return v;
}

Result<BranchListResponse> read_local_branches(const RepoHandle& h) {
    auto out = run_git_checked(h, build_branch_list_args(false));
    if (!out) return std::move(out).error();
    BranchListResponse r{h.repo_id, {}, parse_branch_list(out->out)};
    r.current = current_branch_name(r.branches);
    return r;
}

}  // namespace

void git_branch_list(Invocation&& inv) {
    BranchListRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    auto out = run_git_checked(*h, build_branch_list_args(req.include_remotes));
    if (!out) return fail(inv, std::move(out).error());
    BranchListResponse r{h->repo_id, {}, parse_branch_list(out->out)};
    r.current = current_branch_name(r.branches);
    inv.reply.ok(encode(r));
}

void git_branch_create(Invocation&& inv) {
    BranchCreateRequest req;
    if (!decode_arg(inv, req)) return;
    if (req.force && !req.confirm) return fail(inv, invalid_argument_error(kConfirmRequired));
    auto name = checked_name(req.name, "branch name", "Branch name");
    if (!name) return fail(inv, std::move(name).error());
    std::optional<std::string> start;
    if (req.start_point) start = strip_parentheses(*req.start_point);
    if (start) {
        if (auto d = reject_dash_prefixed(*start, "Start point"); !d) return fail(inv, std::move(d).error());
    }
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());

    auto result = run_exclusive(*h->lock, [&]() -> Result<BranchListResponse> {
        bool switch_to = req.checkout;
        // A detached HEAD makes Git report failure here; a new branch is then switched to, so that
        // later commits land on it instead of on a detached HEAD.
        if (!switch_to) switch_to = !run_git_checked(*h, {"symbolic-ref", "-q", "HEAD"});
        if (!switch_to) {
            std::vector<std::string> args{"branch", *name};
            if (start) args.push_back(*start);
            if (auto r = run_git_checked(*h, args); !r) return std::move(r).error();
        } else {
            if (req.force) {
                auto b = take_safety_backup(h->path, kCheckoutDiscard);
                if (!b) return with_repo_id(std::move(b).error(), h->repo_id);
            }
            std::vector<std::string> args{"switch"};
            if (req.force) args.emplace_back("--discard-changes");
            args.emplace_back("-c");
            args.push_back(*name);
            if (start) args.push_back(*start);
            if (auto r = run_git_checked(*h, args); !r) return std::move(r).error();
            auto shown = run_git_checked(*h, {"branch", "--show-current"});
            if (!shown) {
                // This one failure is reported without the repository's id.
                const auto& e = shown.error();
                return GitCommandError{e.code, e.message, e.git_stderr, std::nullopt};
            }
            auto current = std::string(trim_ws(shown->out));
            if (current != *name) {
                return git_error(ErrorCode::GitCommandFailed,
                                 "branch '" + *name + "' exists but HEAD is not attached (current: '" +
                                     (current.empty() ? std::string("detached") : current) +
                                     "'). Refusing success \u2014 create a real checkout before committing.");
            }
        }
        return read_local_branches(*h);
    });
    if (!result) return fail(inv, std::move(result).error());
    inv.reply.ok(encode(*result));
}

void git_checkout(Invocation&& inv) {
    CheckoutRequest req;
    if (!decode_arg(inv, req)) return;
    if (req.force && !req.confirm) return fail(inv, invalid_argument_error(kConfirmRequired));
    auto ref = checked_name(req.ref, "ref", "Ref");
    if (!ref) return fail(inv, std::move(ref).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());

    auto result = run_exclusive(*h->lock, [&]() -> Result<void> {
        if (req.force) {
            auto b = take_safety_backup(h->path, kCheckoutDiscard);
            if (!b) return with_repo_id(std::move(b).error(), h->repo_id);
        }
        std::vector<std::string> args{"switch"};
        if (req.force) args.emplace_back("--discard-changes");
        if (req.detach) args.emplace_back("--detach");
        args.emplace_back("--");
        args.push_back(*ref);
        if (auto r = run_git_checked(*h, args); !r) return std::move(r).error();
        return {};
    });
    if (!result) return fail(inv, std::move(result).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

void git_branch_cleanup_candidates(Invocation&& inv) {
    CleanupCandidatesRequest req;
    if (!decode_arg(inv, req)) return;
    auto base = checked_name(req.base, "branch", "Branch");
    if (!base) return fail(inv, std::move(base).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);

    auto branches = run_git_checked(
        *h, {"for-each-ref", "--format=%(refname:short)%00%(committerdate:unix)%00%(upstream:short)",
             "refs/heads"});
    if (!branches) return fail(inv, std::move(branches).error());
    auto merged = run_git_checked(
        *h, {"for-each-ref", "--merged=refs/heads/" + *base, "--format=%(refname:short)", "refs/heads"});
    if (!merged) return fail(inv, std::move(merged).error());
    auto current = run_git_checked(*h, {"branch", "--show-current"});
    if (!current) return fail(inv, std::move(current).error());

    CleanupCandidatesResponse r{
        h->repo_id, *base,
        parse_cleanup_candidates(branches->out, merged->out, trim_ws(current->out), *base)};
    inv.reply.ok(encode(r));
}

void git_branch_rename(Invocation&& inv) {
    BranchRenameRequest req;
    if (!decode_arg(inv, req)) return;
    auto old_name = std::string(trim_ws(req.old_name));
    auto new_name = std::string(trim_ws(req.new_name));
    if (old_name.empty() || new_name.empty()) {
        return fail(inv, invalid_argument_error("old_name and new_name must not be empty"));
    }
    if (auto d = reject_dash_prefixed(old_name, "Old branch name"); !d)
        return fail(inv, std::move(d).error());
    if (auto d = reject_dash_prefixed(new_name, "New branch name"); !d)
        return fail(inv, std::move(d).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());

    auto r = run_exclusive(*h->lock, [&] {
        return run_git_checked(*h, {"branch", "-m", "--", old_name, new_name});
    });
    if (!r) return fail(inv, std::move(r).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

void git_branch_delete(Invocation&& inv) {
    BranchDeleteRequest req;
    if (!decode_arg(inv, req)) return;
    if (!req.confirm) return fail(inv, invalid_argument_error(kConfirmRequired));
    auto name = checked_name(req.name, "branch name", "Branch name");
    if (!name) return fail(inv, std::move(name).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());

    auto result = run_exclusive(*h->lock, [&]() -> Result<void> {
        if (!req.force) {
            if (auto r = run_git_checked(*h, {"branch", "-d", "--", *name}); !r) return std::move(r).error();
            return {};
        }
        // Git refuses nothing in a forced deletion, so the tip is pinned first: an unmerged branch
        // deleted by mistake stays recoverable from its backup reference.
        auto tip = run_git_checked(*h, {"rev-parse", "--verify", "-q", "refs/heads/" + *name});
        if (!tip) return std::move(tip).error();
        auto pin = pin_backup_ref(h->path, trim_ws(tip->out), "branch-delete-" + *name);
        if (!pin) return with_repo_id(std::move(pin).error(), h->repo_id);
        if (auto r = run_git_checked(*h, {"branch", "-D", "--", *name}); !r) return std::move(r).error();
        return {};
    });
    if (!result) return fail(inv, std::move(result).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

namespace {

constexpr CommandRow kCommands[] = {
    raw_command<git_branch_cleanup_candidates>("git_branch_cleanup_candidates", CommandMode::Async,
                                               QueueRule::Read),
    raw_command<git_branch_create>("git_branch_create", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_branch_delete>("git_branch_delete", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_branch_list>("git_branch_list", CommandMode::Async, QueueRule::Read),
    raw_command<git_branch_rename>("git_branch_rename", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_checkout>("git_checkout", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_remote_add>("git_remote_add", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_remote_list>("git_remote_list", CommandMode::Async, QueueRule::Read),
    raw_command<git_remote_remove>("git_remote_remove", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_remote_set_url>("git_remote_set_url", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_resolve_ref>("git_resolve_ref", CommandMode::Async, QueueRule::None),
    raw_command<git_tag_create>("git_tag_create", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_tag_delete>("git_tag_delete", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_tag_list>("git_tag_list", CommandMode::Async, QueueRule::Read),
};

}  // namespace

std::span<const CommandRow> git_branches_commands() {
    return kCommands;
}

}  // namespace lb
