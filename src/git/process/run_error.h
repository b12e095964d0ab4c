#pragma once
// The limits of a Git run and what a run can fail with, before the failure is classified into the
// command error record (failure.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.h"

namespace lb {

// ---- Limits ----

inline constexpr std::size_t kMaxGitOutput = 52'428'800;  // per stream
inline constexpr std::chrono::seconds kDefaultGitTimeout{120};
inline constexpr std::chrono::seconds kNetworkGitTimeout{300};

using GitEnv = std::vector<std::pair<std::string, std::string>>;

// `git config`'s exit code for a removal of a setting that is not there (with --unset-all, only that).
inline constexpr int kNothingToUnset = 5;

// ---- Failures of a run ----

struct GitExecError {
    enum class Kind : std::uint8_t {
        Other,    // message: not found, an output cap passed, input writer failed
        Timeout,  // timeout_secs
        Failed,   // message "git {} failed", stderr (the standard output when Git wrote its reason
                  // there and nothing to standard error), exit_code (absent when killed by a signal)
        Io,       // message: the system error's text; sys_errno
        Refused,  // message: an argument no run may take (NUL), refused before anything started
    };
    Kind kind = Kind::Io;
    std::string message;
    std::uint64_t timeout_secs = 0;
    std::string stderr_text;
    std::optional<int> exit_code;
    int sys_errno = 0;
};

template <class T>
using ExecResult = Expected<T, GitExecError>;

}  // namespace lb
