// Classification of failed Git runs into the error record's codes.
#include <gtest/gtest.h>

#include "src/git/process/failure.h"

namespace lb {
namespace {

// Builds the record of a run that Git itself ended with exit code 1. Only the standard error text
// varies: the message is always "git push failed", so each check below can tell that text apart
// from anything the classifier adds in front of it.
GitExecError failed(std::string stderr_text) {
    GitExecError e;
    e.kind = GitExecError::Kind::Failed;
    e.message = "git push failed";
    e.stderr_text = std::move(stderr_text);
    e.exit_code = 1;
    return e;
}

TEST(ClassifyGitFailure, StandardErrorRules) {
    struct Case {
        const char* stderr_text;
        ErrorCode code;
    };
    // The rows also fix the order of the rules. The text with both "repository not found" and
    // "non-fast-forward" gives AuthFailed, so authentication is judged before the push rules.
    // "non-fast-forward" is enough by itself in any letter case, while "fetch first" counts only
    // together with "failed to push some refs"; either of those two alone stays GitCommandFailed.
    const Case cases[] = {
        {"fatal: Authentication Failed for 'https://x'", ErrorCode::AuthFailed},
        {"ERROR: Repository not found.", ErrorCode::AuthFailed},
        {"git@host: Permission denied (publickey).", ErrorCode::AuthFailed},
        {"Permission denied, please try again.", ErrorCode::AuthFailed},
        {"Host key verification failed.", ErrorCode::AuthFailed},
        {"fatal: could not read Password for 'https://x': terminal prompts disabled", ErrorCode::AuthFailed},
        {"remote: Write access to repository not allowed.", ErrorCode::AuthFailed},
        {"The project does not exist or you do not have access", ErrorCode::AuthFailed},
        {"repository not found\n ! [rejected] main -> main (non-fast-forward)", ErrorCode::AuthFailed},
        {" ! [rejected] main -> main (non-fast-forward)\nerror: failed to push some refs",
         ErrorCode::NonFastForward},
        {" ! [rejected] main -> main (fetch first)\nerror: failed to push some refs to 'x'",
         ErrorCode::NonFastForward},
        {"hint: Updates were rejected because the tip ... NON-FAST-FORWARD", ErrorCode::NonFastForward},
        {" ! [rejected] main -> main (fetch first)", ErrorCode::GitCommandFailed},
        {"error: failed to push some refs (pre-push hook declined)", ErrorCode::GitCommandFailed},
        {"fatal: not a git repository", ErrorCode::GitCommandFailed},
        {"", ErrorCode::GitCommandFailed},
        {"AUTHENTİCATİON FAILED", ErrorCode::GitCommandFailed},  // only ASCII letters are folded
    };
    for (const auto& c : cases) {
        const auto e = classify_git_failure(failed(c.stderr_text));
        EXPECT_EQ(e.code, c.code) << c.stderr_text;
        EXPECT_EQ(e.message, "git push failed");
        EXPECT_EQ(e.git_stderr, std::string(c.stderr_text));  // verbatim, empty stays empty
        EXPECT_FALSE(e.repo_id);
    }
    // An empty standard error is written as "" and not as null: null is kept for errors that carry
    // no output, such as the timeout below.
    EXPECT_EQ(error_json_text(classify_git_failure(failed(""))),
              R"({"code":"git_command_failed","message":"git push failed","git_stderr":"","repo_id":null})");
}

TEST(ClassifyGitFailure, AnotherGitHoldingALockIsSaidFirst) {
    const std::string held =
        "fatal: Unable to create '/r/.git/index.lock': File exists.\n\nAnother git process seems to be "
        "running in "
        "this repository, e.g.\nan editor opened by 'git commit'. Please make sure all processes\nare "
        "terminated "
        "then try again. If it still fails, a git process\nmay have crashed in this repository "
        "earlier:\nremove "
        "the file manually to continue.\n";
    // The prefix needs both a lock file that could not be created and "File exists". The third row
    // has the lock but another cause, the fourth names index.lock without either phrase, and both
    // keep the plain message. The second row shows that a ref's lock counts as well as the
    // index's.
    const struct {
        std::string stderr_text;
        std::string message;
    } cases[] = {
        {held, "another Git is working in this repository: git push failed"},
        {"fatal: Unable to create '/r/.git/refs/heads/main.lock': File exists.",
         "another Git is working in this "
         "repository: git push failed"},
        // Another cause of a lock that cannot be made is no other Git.
        {"fatal: Unable to create '/r/.git/index.lock': Permission denied", "git push failed"},
        {"error: could not write index.lock", "git push failed"},
    };
    for (const auto& c : cases) {
        const auto e = classify_git_failure(failed(c.stderr_text));
        EXPECT_EQ(e.message, c.message) << c.stderr_text;
        // Only the message changes: a held lock has no code of its own, and the output stays as
        // Git wrote it.
        EXPECT_EQ(e.code, ErrorCode::GitCommandFailed);
        EXPECT_EQ(e.git_stderr, c.stderr_text);
    }
}

TEST(ClassifyGitFailure, OtherVariants) {
    GitExecError t;
    t.kind = GitExecError::Kind::Timeout;
    // The timeout's message is made from this number, 300 giving "300s"; the record's own message
    // is left unset here.
    t.timeout_secs = 300;
    EXPECT_EQ(error_json_text(with_repo_id(classify_git_failure(t), "r")),
              R"({"code":"timeout","message":"git timed out after 300s","git_stderr":null,"repo_id":"r"})");
    GitExecError o;
    o.kind = GitExecError::Kind::Other;
    o.message = "git executable not found on PATH (bundled git comes later)";
    // Other shares its code with a failed run, so the missing git_stderr is what tells them apart.
    EXPECT_EQ(classify_git_failure(o).code, ErrorCode::GitCommandFailed);
    EXPECT_EQ(classify_git_failure(o).message, o.message);
    EXPECT_FALSE(classify_git_failure(o).git_stderr);
    // The text set below would give AuthFailed in a Failed record, which shows that the kind is
    // looked at before any text rule.
    GitExecError io;
    io.kind = GitExecError::Kind::Io;
    io.message = "Broken pipe";
    io.stderr_text = "authentication failed";  // ignored for Io
    EXPECT_EQ(classify_git_failure(io).code, ErrorCode::Io);
    EXPECT_EQ(classify_git_failure(io).message, "Broken pipe");
    EXPECT_FALSE(classify_git_failure(io).git_stderr);
}

}  // namespace
}  // namespace lb
