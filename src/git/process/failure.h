#pragma once
// Turns a failed Git run into the command error record, with a stable code the interface can act
// on instead of parsing Git's text.
//
//   ExecResult<GitOutput> r = run_git(repo, args, opts);
//   if (!r) return with_repo_id(classify_git_failure(std::move(r).error()), repo_id);
//
// Codes: Other -> git_command_failed, Timeout -> timeout ("git timed out after {}s"), Io -> io,
// Refused (a value no run may take, refused before any Git run) -> invalid_argument;
// a rejected exit code -> auth_failed / non_fast_forward / git_command_failed by its stderr, which
// is kept verbatim in `git_stderr` (an empty text stays an empty text, not null). When Git found a
// lock file of another Git's there, the message begins "another Git is working in this repository: ".
#include <string_view>

#include "records/error.h"
#include "src/git/process/run_error.h"

namespace lb {

GitCommandError classify_git_failure(GitExecError err);

// The code a failed run's standard error stands for (the rules of classify_git_failure).
ErrorCode classify_git_stderr(std::string_view stderr_text);

}  // namespace lb
