#pragma once
// Small helpers shared by the repository command bodies of this folder.
#include <string>
#include <system_error>

#include "records/error.h"
#include "src/lib/invocation.h"

namespace lb::repo_detail {

// Answers the command with the error record's JSON text.
inline void fail(Invocation& inv, GitCommandError e) {
    inv.reply.err(error_json_text(std::move(e)));
}

// The operating system's text of a failed file-system call, e.g. "Permission denied (os error 13)".
inline std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace lb::repo_detail
