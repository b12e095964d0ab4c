#pragma once
// What the interface shows of a repository's HEAD: the checked-out branch, or the abbreviated
// commit between parentheses when HEAD is detached. Shared by the lifecycle, status and history
// commands.
#include <filesystem>
#include <string>

namespace lb {

// The branch text of the repository at `path`; Git failures (a folder that is no repository, a
// time-out) read as no output, so the result is the empty text at worst. Never fails.
std::string current_branch(const std::filesystem::path& path);

// The text of a detached HEAD: its abbreviated commit between parentheses, as current_branch gives
// it; the empty text when Git fails. One Git run.
std::string detached_head_text(const std::filesystem::path& path);

// Whether Git reports the repository at `path` as bare; any failure reads as false.
bool probe_is_bare(const std::filesystem::path& path);

}  // namespace lb
