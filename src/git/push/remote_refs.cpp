// Tag push and remote branch deletion: one reference changed on a remote.
#include <algorithm>

#include "records/utf8.h"
#include "src/git/backup/backup.h"
#include "src/git/process/text.h"
#include "src/git/push/common.h"
#include "src/git/push/push_commands.h"

namespace lb {

using namespace push_detail;

bool breaks_name_rule(std::string_view name) {
    // A colon, or ASCII white space or a control character anywhere: what no reference's name holds
    // (white space beyond ASCII a name may hold, and Git pushes and deletes it).
    return std::any_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return ch == ':' || ch == ' ' || c < 0x20 || c == 0x7F;
    });
}

GitArgs tag_push_args(const TagPushArgs& args) {
    GitArgs a{"push"};
    a.add(args.remote);
    a.add_if(args.remove, "--delete");
    a.join("refs/tags/", args.tag);
    return a;
}

GitArgs remote_branch_delete_args(const RemoteBranchArgs& args, const ObjectId& tip) {
    GitArgs a{"push"};
    // The remote branch is deleted only while it still points at the tip just kept: commits pushed
    // there since the last fetch would otherwise be lost with it.
    a.option("--force-with-lease=", "refs/heads/" + args.branch.str() + ":" + tip.str());
    a.add(args.remote).add("--delete").join("refs/heads/", args.branch);
    return a;
}

Result<Prepared<TagPushArgs>> check_tag_push(App& app, const TagPushRequest& req) {
    if (req.delete_ && !req.confirm) return invalid_argument_error(kConfirmRequired);
    const std::string_view remote = req.remote;
    const std::string_view tag = req.tag;
    if (is_blank(tag) || is_blank(remote)) return invalid_argument_error("remote and tag are required");
    auto r = require_arg(remote, "Remote");
    if (!r) return std::move(r).error();
    auto t = require_arg(tag, "Tag name");
    if (!t) return std::move(t).error();
    if (breaks_name_rule(tag)) return invalid_argument_error("invalid tag name");
    return in_repo(app, req.repo_id, TagPushArgs{std::move(*r), std::move(*t), req.delete_});
}

Result<OkResponse> tag_push(const RepoHandle& repo, TagPushArgs args) {
    // Only a name Git would give a tag: "*" (or anything else a reference can't hold) would make
    // "refs/tags/<tag>" a pattern, and the push would publish every tag it matches. Pushed, the
    // exact reference must exist: Git refuses a name that matches none.
    GitArgs format{"check-ref-format"};
    format.join("refs/tags/", args.tag);
    GitCall check{std::move(format)};
    check.accept = {0, 1};
    auto checked = run_git(repo, std::move(check));
    if (!checked) return std::move(checked).error();
    if (checked->exit_code != 0)
        return with_repo_id(invalid_argument_error("invalid tag name"), repo.repo_id);
    auto run = prepare_network_run(repo, args.remote, RewriteMode::Push);
    if (!run) return std::move(run).error();
    if (auto r = run_network(repo, network_call(tag_push_args(args), *run)); !r) return std::move(r).error();
    return ok_answer(repo);
}

Result<Prepared<RemoteBranchArgs>> check_remote_branch_delete(App& app,
                                                              const RemoteBranchDeleteRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    const std::string_view remote = req.remote;
    const std::string_view branch = req.branch;
    if (is_blank(branch) || is_blank(remote)) return invalid_argument_error("branch must not be empty");
    auto r = require_arg(remote, "Remote");
    if (!r) return std::move(r).error();
    auto b = require_arg(branch, "Branch");
    if (!b) return std::move(b).error();
    if (breaks_name_rule(branch)) return invalid_argument_error(kInvalidBranch);
    return in_repo(app, req.repo_id, RemoteBranchArgs{std::move(*r), std::move(*b)});
}

Result<OkResponse> remote_branch_delete(const RepoHandle& repo, RemoteBranchArgs args) {
    auto run = prepare_network_run(repo, args.remote, RewriteMode::Push);
    if (!run) return std::move(run).error();
    const std::string tracking = "refs/remotes/" + args.remote.str() + "/" + args.branch.str();
    GitArgs look{"rev-parse", "--verify", "-q"};
    look.add(ProgramArg::made_here(tracking));
    auto found = run_git(repo, GitCall{std::move(look)});
    auto tip = found ? ObjectId::from_git(found->out) : std::nullopt;
    // Without the tip last fetched there is nothing to keep and nothing to hold the remote to.
    if (!tip)
        return with_repo_id(
            git_error(ErrorCode::NotFound, "no remote-tracking branch " + sanitize_utf8(args.remote.view()) +
                                               "/" + sanitize_utf8(args.branch.view()) +
                                               ": fetch the remote before deleting its branch"),
            repo.repo_id);
    const std::string op = "remote-branch-delete-" + args.remote.str() + "-" + args.branch.str();
    if (auto pinned = pin_backup_ref(repo.path, *tip, op); !pinned)
        return with_repo_id(std::move(pinned).error(), repo.repo_id);
    if (auto r = run_network(repo, network_call(remote_branch_delete_args(args, *tip), *run)); !r)
        return std::move(r).error();
    return ok_answer(repo);
}

}  // namespace lb
