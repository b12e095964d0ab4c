#pragma once
// The error record of every Git command: a stable code, an English message, the standard error
// of the Git run that failed and the repository's id. It leaves the process only as JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lb {

enum class ErrorCode : std::uint8_t {
    RepoNotFound,
    NotAGitRepo,
    GitCommandFailed,
    Timeout,
    InvalidPath,
    PathOutsideRepo,
    InvalidArgument,
    Io,
    NotFound,
    AuthFailed,
    NonFastForward,
    MergeConflicts,
    NoConflictOperation,
    ConflictInProgress,
};

std::string_view error_code_text(ErrorCode code);

struct GitCommandError {
    ErrorCode code = ErrorCode::Io;
    std::string message;
    std::optional<std::string> git_stderr;
    std::optional<std::string> repo_id;
};

GitCommandError git_error(ErrorCode code, std::string_view message);
GitCommandError invalid_argument_error(std::string_view message);
GitCommandError with_repo_id(GitCommandError err, std::string_view repo_id);

// The text of an operating-system error: its message followed by " (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// The command's error text: the record as compact JSON.
std::string error_json_text(GitCommandError err);
std::string encode_error(const GitCommandError& err);

}  // namespace lb
