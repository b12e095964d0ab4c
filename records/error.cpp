/*
 * Builds the error records of Git commands and turns them into JSON text. A record starts in
 * git_error with a code and a message, its two optional fields empty; with_repo_id can then add
 * the repository, and encode_error writes the result. No state is shared, so each step works on
 * the values it is handed.
 */
#include "records/error.h"

#include "records/json_writer.h"

namespace lb {

// The views point at string literals and so stay valid for the whole run. The return after the
// switch is reached only by a value that is no enumerator.
std::string_view error_code_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::RepoNotFound:
            return "repo_not_found";
        case ErrorCode::NotAGitRepo:
            return "not_a_git_repo";
        case ErrorCode::GitCommandFailed:
            return "git_command_failed";
        case ErrorCode::Timeout:
            return "timeout";
        case ErrorCode::InvalidPath:
            return "invalid_path";
        case ErrorCode::PathOutsideRepo:
            return "path_outside_repo";
        case ErrorCode::InvalidArgument:
            return "invalid_argument";
        case ErrorCode::Io:
            return "io";
        case ErrorCode::NotFound:
            return "not_found";
        case ErrorCode::AuthFailed:
            return "auth_failed";
        case ErrorCode::NonFastForward:
            return "non_fast_forward";
        case ErrorCode::MergeConflicts:
            return "merge_conflicts";
        case ErrorCode::NoConflictOperation:
            return "no_conflict_operation";
        case ErrorCode::ConflictInProgress:
            return "conflict_in_progress";
    }
    return "io";
}

GitCommandError git_error(ErrorCode code, std::string_view message) {
    return GitCommandError{code, std::string(message), std::nullopt, std::nullopt};
}

GitCommandError invalid_argument_error(std::string_view message) {
    return git_error(ErrorCode::InvalidArgument, message);
}

// Works on its own copy of the record and replaces an id already set.
GitCommandError with_repo_id(GitCommandError err, std::string_view repo_id) {
    err.repo_id = std::string(repo_id);
    return err;
}

// The generic category reads `err` as an errno value: on Linux, 2 gives "No such file or directory
// (os error 2)".
std::string os_error_text(int err) {
    return os_error_text(std::error_code(err, std::generic_category()));
}

std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string encode_error(const GitCommandError& err) {
    // The size counts raw bytes, without the growth from escaping: a 100-byte message without
    // stderr gives 164.
    JsonWriter w(64 + err.message.size() + (err.git_stderr ? err.git_stderr->size() : 0));
    w.begin_object()
        .field("code", error_code_text(err.code))
        .field("message", err.message)
        .field("git_stderr", err.git_stderr)
        .field("repo_id", err.repo_id)
        .end_object();
    return w.take();
}

std::string error_json_text(GitCommandError err) {
    return encode_error(err);
}

}  // namespace lb
