#pragma once
// The operations of the commit area: the commit command. Rows: commit_commands.cpp; argument
// list: commit_args.h.
#include <cstdint>
#include <string>

#include "records/answers_history.h"
#include "records/requests_commit.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// ---- git_commit ----

struct CommitRun {
    GitArgs args;
    std::string input;  // the message, on Git's standard input
};

// The message (trimmed, not empty), then the co-authors, then the repository: a bad request is
// refused even for an unknown repository.
Result<Prepared<CommitRun>> check_commit(App& app, const CommitRequest& req);
// The commit run, then the read-back of the commit HEAD now names.
Result<CommitResponse> make_commit(const RepoHandle& repo, CommitRun run);

}  // namespace lb
