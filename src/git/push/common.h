#pragma once
// Checks the network commands share, before the queue.
#include <optional>
#include <string>
#include <string_view>

#include "records/answers.h"
#include "records/error.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/guard.h"
#include "src/git/process/repo.h"

namespace lb::push_detail {

// Git reads the word after "pull" or "push" as the repository: a branch alone would name a URL or
// a path to pull from or push to.
inline constexpr std::string_view kBranchNeedsRemote = "Remote is required when a branch is given";
inline constexpr std::string_view kInvalidBranch = "invalid branch name";

// A text that is absent when empty after trimming, else a checked name ("{label} must not start
// with \"-\"").
inline Result<std::optional<CheckedName>> optional_name(const std::optional<std::string>& value,
                                                        std::string_view label) {
    if (!value) return std::optional<CheckedName>{};
    if (auto r = require_non_empty(*value, label); !r) return std::optional<CheckedName>{};
    auto name = require_arg(*value, label);
    if (!name) return std::move(name).error();
    return std::optional<CheckedName>{std::move(*name)};
}

inline OkResponse ok_answer(const RepoHandle& repo) {
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb::push_detail
