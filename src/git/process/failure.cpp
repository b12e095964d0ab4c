#include "src/git/process/failure.h"

#include <string>

namespace lb {

ErrorCode classify_git_stderr(std::string_view stderr_text) {
    std::string lower(stderr_text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view kAuth[] = {
        "could not read password",
        "terminal prompts disabled",
        "authentication failed",
        "permission denied (publickey",
        "permission denied, please try again",
        "host key verification failed",
        "does not exist or you do not have access",
        "repository not found",
        "write access to repository not allowed",
    };
    const auto has = [&](std::string_view p) { return lower.find(p) != std::string::npos; };
    for (auto p : kAuth)
        if (has(p)) return ErrorCode::AuthFailed;
    if (has("non-fast-forward") || (has("failed to push some refs") && has("[rejected]")))
        return ErrorCode::NonFastForward;
    return ErrorCode::GitCommandFailed;
}

namespace {

// Git's own words when a lock file it needs (the index's, a reference's) is there: another Git
// holds it, or one that ended without cleaning up left it.
bool another_git_holds_a_lock(std::string_view stderr_text) {
    std::string lower(stderr_text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("another git process seems to be running in this repository") != std::string::npos ||
           lower.find(".lock': file exists") != std::string::npos;
}

}  // namespace

GitCommandError classify_git_failure(GitExecError err) {
    switch (err.kind) {
        case GitExecError::Kind::Other:
            return git_error(ErrorCode::GitCommandFailed, err.message);
        case GitExecError::Kind::Timeout:
            return git_error(ErrorCode::Timeout,
                             "git timed out after " + std::to_string(err.timeout_secs) + "s");
        case GitExecError::Kind::Io:
            return git_error(ErrorCode::Io, err.message);
        case GitExecError::Kind::Refused:
            return invalid_argument_error(err.message);
        case GitExecError::Kind::Failed: {
            // What the user can act on comes first: the run itself was not at fault.
            if (another_git_holds_a_lock(err.stderr_text))
                err.message = "another Git is working in this repository: " + err.message;
            GitCommandError e = git_error(classify_git_stderr(err.stderr_text), err.message);
            e.git_stderr = std::move(err.stderr_text);
            return e;
        }
    }
    return git_error(ErrorCode::Io, err.message);
}

}  // namespace lb
