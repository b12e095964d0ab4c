#pragma once
// The operations of the commit area: the commit command and the two history commands. Rows:
// commit_commands.cpp; argument lists: commit_args.h, log_args.h.
#include <cstdint>
#include <string>

#include "records/answers_history.h"
#include "records/requests.h"
#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"
#include "src/lib/repo_command.h"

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

// ---- git_log, git_log_file ----

struct LogQuery {
    GitArgs args;
    // The first page: the only one the current branch's stash commits join.
    bool first_page = false;
};

// The repository, then every hidden and every solo reference as a graph filter reference.
Result<Prepared<LogQuery>> check_log(App& app, const LogRequest& req);
// The repository, then the path.
Result<Prepared<GitArgs>> check_log_file(App& app, const LogFileRequest& req);
// One page of history with the current branch's stash entries merged in.
Result<CommitListResponse> read_log(const RepoHandle& repo, LogQuery query);
// The history of one path.
Result<CommitListResponse> read_file_log(const RepoHandle& repo, GitArgs args);

}  // namespace lb
