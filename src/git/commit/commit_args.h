#pragma once
// Argument lists of the commit command: the commit run itself and the read-back of the commit it
// made. Pure functions, no Git run.
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/args.h"

namespace lb {

// Whether a co-author text, already trimmed, has the strict "Name <email>" form that Git gets as a
// "Co-authored-by:" trailer.
bool is_valid_co_author(std::string_view trimmed);

// "commit", "-F", "-" (the message on standard input), then "--amend", "--no-verify" when asked,
// then one "--trailer=Co-authored-by: {co-author}" per co-author in list order. A co-author that
// is not "Name <email>" fails with invalid_argument "co-author must be \"Name <email>\":
// {trimmed co-author}"; no later one is looked at.
Result<GitArgs> build_commit_args(bool amend, bool no_verify, const std::vector<std::string>& co_authors);

// The standard input of the commit run for an already trimmed message: the message ended by a
// line feed, the bytes Git's "-m" would have taken, so that every cleanup mode (Git's default or
// the user's commit.cleanup) commits exactly what it did when the message was an argument.
std::string commit_message_input(std::string_view message);

// One log record of the commit that HEAD names after the commit run. HEAD only: walking every
// reference would answer whichever tip has the newest date, which need not be the new commit.
GitArgs commit_readback_args();

}  // namespace lb
