// Working-tree status: one Git run, read into the answer as it arrives.
#include "records/answers_repo.h"
#include "records/requests.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/status_parse.h"
#include "src/git/process/current_branch.h"
#include "src/git/process/failure.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/command.h"

namespace lb {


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
    // The output is taken apart as Git writes it and never held whole: with 100k changed paths it
    // is more than twice the size of the answer. The answer writer replaces invalid UTF-8 itself,
    // so no decoded copy is made either. A failure here carries no repo_id.
    StatusStreamReader reader;
    GitRunOptions opts = default_git_options();
    opts.on_stdout = [&reader](std::string_view piece) { reader.feed(piece); };
    auto run = spawn_git(h->path, status_args(), opts);
    if (!run) return fail(inv, classify_git_failure(std::move(run).error()));
    reader.finish();
    std::string probed;
    std::string_view branch;
    if (auto b = reader.branch()) {
        branch = *b;
    } else {
        probed = current_branch(h->path);
        branch = probed;
    }
    std::string answer = encode_status_response(
        h->repo_id, branch, [&](JsonWriter& w) { reader.write_files(w); }, reader.files_json_size());
    // Let the entries go before the answer is handed on, so both are never held past this point.
    reader = StatusStreamReader();
    inv.reply.ok(std::move(answer));
}

}  // namespace lb
