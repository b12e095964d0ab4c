/*
 * Compares whole JSON texts of error records and the names of their codes. Errors come from
 * invalid_argument_error or git_error, may pass by move through with_repo_id, and end in
 * error_json_text, so a changed key order or spacing fails too.
 */
#include "records/error.h"

#include <gtest/gtest.h>

namespace lb {
namespace {

TEST(GitCommandError, WritesAllFourKeysInOrder) {
    EXPECT_EQ(
        error_json_text(invalid_argument_error("sha must not be empty")),
        R"({"code":"invalid_argument","message":"sha must not be empty","git_stderr":null,"repo_id":null})");
    auto e = git_error(ErrorCode::GitCommandFailed, "git push failed");
    // An empty text is still a value: it is written as "", while the untouched field above is
    // null.
    e.git_stderr = "";
    e = with_repo_id(std::move(e), "first");
    e = with_repo_id(std::move(e), "second");
    EXPECT_EQ(
        error_json_text(std::move(e)),
        R"({"code":"git_command_failed","message":"git push failed","git_stderr":"","repo_id":"second"})");
}

TEST(GitCommandError, CodeTextsFollowTheEnumeration) {
    const char* texts[] = {"repo_not_found",
                           "not_a_git_repo",
                           "git_command_failed",
                           "timeout",
                           "invalid_path",
                           "path_outside_repo",
                           "invalid_argument",
                           "io",
                           "not_found",
                           "auth_failed",
                           "non_fast_forward",
                           "merge_conflicts",
                           "no_conflict_operation",
                           "conflict_in_progress"};
    // The table index is cast to the enumerator, so inserting or reordering codes shifts the later
    // pairs.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(error_code_text(static_cast<ErrorCode>(i)), texts[i]);
}

TEST(GitCommandError, EscapesMessage) {
    EXPECT_EQ(error_json_text(git_error(ErrorCode::Io, "a\"b\\c\n\t\x01")),
              R"({"code":"io","message":"a\"b\\c\n\t\u0001","git_stderr":null,"repo_id":null})");
}

}  // namespace
}  // namespace lb
