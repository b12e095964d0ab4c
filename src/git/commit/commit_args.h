#pragma once
// Argument lists of the commit command: the commit run itself and the read-back of the commit it
// made. Pure functions, no Git run.
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace lb {

// Whether `s` (UTF-8) holds a Unicode white-space character anywhere. Bytes that are not valid
// UTF-8 count as other characters.
bool contains_unicode_space(std::string_view s);

// Whether a co-author text, already trimmed, has the strict "Name <email>" form that Git gets as a
// "Co-authored-by:" trailer.
bool is_valid_co_author(std::string_view trimmed);

// "commit", "-m", message, then "--amend", "--no-verify" when asked, then one "--trailer",
// "Co-authored-by: {co-author}" pair per co-author in list order. The message must already be
// trimmed. A co-author that is not "Name <email>" fails with invalid_argument
// "co-author must be \"Name <email>\": {trimmed co-author}"; no later one is looked at.
Result<std::vector<std::string>> build_commit_args(std::string_view message, bool amend, bool no_verify,
                                                   const std::vector<std::string>& co_authors);

// One log record of the commit that HEAD names after the commit run. HEAD only: walking every
// reference would answer whichever tip has the newest date, which need not be the new commit.
std::vector<std::string> commit_readback_args();

}  // namespace lb
