// Working-tree status: one Git run, read straight into the answer.
#include "records/answers_repo.h"
#include "records/requests.h"
#include "src/git/commands/repo/command_util.h"
#include "src/git/commands/repo/current_branch.h"
#include "src/git/commands/repo/repo_commands.h"
#include "src/git/commands/repo/status_parse.h"
#include "src/git/failure.h"
#include "src/git/queue.h"
#include "src/git/repo.h"
#include "src/lib/command.h"

namespace lb {

using repo_detail::fail;

const std::vector<std::string>& status_args() {
    static const std::vector<std::string> args = {"status",   "--porcelain=v2",    "-z",
                                                  "--branch", "--no-ahead-behind", "--untracked-files=all"};
    return args;
}

void git_status(Invocation&& inv) {
    RepoIdRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    // The raw bytes: the answer writer replaces invalid UTF-8 itself, so no decoded copy of a large
    // output is ever made. A failure here carries no repo_id.
    auto run = spawn_git(h->path, status_args(), default_git_options());
    if (!run) return fail(inv, classify_git_failure(std::move(run).error()));
    std::string out = std::move(run->out);
    std::string probed;
    std::string_view branch;
    if (auto b = status_branch(out)) {
        branch = *b;
    } else {
        probed = current_branch(h->path);
        branch = probed;
    }
    std::string answer = encode_status_response(
        h->repo_id, branch, [&](JsonWriter& w) { write_status_files(w, out); }, status_files_json_size(out));
    // Let the output go before the answer is handed on, so both are never held past this point.
    std::string().swap(out);
    inv.reply.ok(std::move(answer));
}

}  // namespace lb
