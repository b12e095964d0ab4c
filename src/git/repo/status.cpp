// Working-tree status: one Git run, read into the answer as it arrives.
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/repo/repo_commands.h"
#include "src/git/repo/status_parse.h"

namespace lb {

namespace {

constexpr std::string_view kHeadOutsideBranches = "(null)";

}  // namespace

GitArgs status_args() {
    return {"status", "--porcelain=v2", "-z", "--branch", "--no-ahead-behind", "--untracked-files=all"};
}

Result<Json> read_status(const RepoHandle& repo, const RepoIdRequest&) {
    // The output is taken apart as Git writes it and never held whole: with 100k changed paths it
    // is more than twice the size of the answer. The answer writer replaces invalid UTF-8 itself,
    // so no decoded copy is made either.
    StatusStreamReader reader;
    GitCall call(status_args());
    call.on_stdout = [&reader](std::string_view piece) { reader.feed(piece); };
    // The interface has always received this command's failure without the repository's id.
    call.repo_id_on_failure = false;
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    reader.finish();
    std::string probed;
    std::string_view branch;
    if (auto b = reader.branch(); b && *b != kHeadOutsideBranches) {
        branch = *b;
    } else {
        // Git's header already said HEAD is detached; only the abbreviated commit is left to ask.
        // For a HEAD attached outside refs/heads (a tag, a remote-tracking reference) the header
        // prints "(null)", as it would a branch of that name: HEAD itself tells which, and the
        // answer is the opening's text for it.
        probed = reader.detached() ? detached_head_text(repo.path) : current_branch(repo.path);
        branch = probed;
    }
    Json answer{encode_status_response(
        repo.repo_id, branch, [&](JsonWriter& w) { reader.write_files(w); }, reader.files_json_size())};
    // Let the entries go before the answer is handed on, so both are never held past this point.
    reader = StatusStreamReader();
    return answer;
}

}  // namespace lb
